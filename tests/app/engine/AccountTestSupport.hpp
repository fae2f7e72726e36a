#pragma once
// A /bin/sh stand-in for the engine's account mode, shared by the account client's and the
// accounts window's tests.

#include <string_view>

namespace vaveviv::testing {

// Logs its start ("folder|NO_COLOR|TERM|arguments") to "$FAKE/start.log" and every request
// line to "$FAKE/requests.log". Answers a request with the lines of "$FAKE/<method>.1" once
// (the file is then removed), else of "$FAKE/<method>", "@ID@" replaced by the request's id; a
// method without a file is never answered. "$FAKE/exit-after-one" ends the engine after its
// first request; "$FAKE/linger" keeps it running after the end of its input.
inline constexpr std::string_view kFakeAccountEngine = R"sh(#!/bin/sh
printf '%s|%s|%s|%s\n' "$(pwd)" "$NO_COLOR" "$TERM" "$*" >> "$FAKE/start.log"
printf '{"v":1,"type":"ready"}\n'
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$FAKE/requests.log"
  id=$(printf '%s' "$line" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
  method=$(printf '%s' "$line" | sed -n 's/.*"method":"\([^"]*\)".*/\1/p')
  if [ -f "$FAKE/$method.1" ]; then
    sed "s/@ID@/$id/g" "$FAKE/$method.1"
    rm -f "$FAKE/$method.1"
  elif [ -f "$FAKE/$method" ]; then
    sed "s/@ID@/$id/g" "$FAKE/$method"
  fi
  if [ -f "$FAKE/exit-after-one" ]; then exit 0; fi
done
if [ -f "$FAKE/linger" ]; then exec sleep 600; fi
)sh";

} // namespace vaveviv::testing
