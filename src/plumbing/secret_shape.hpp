#pragma once
// Telling a secret by the shape of its value alone, for secrets that carry no prefix a
// pattern could find (the redactor finds those by the name in front of them).

#include <string_view>

namespace dz::plumbing {

// Whether a value has the shape of an AWS secret access key: 40 characters of
// [A-Za-z0-9/+] mixing upper case, lower case and digits, and not an absolute path.
bool has_aws_secret_key_shape(std::string_view value);

} // namespace dz::plumbing
