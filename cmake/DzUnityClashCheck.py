#!/usr/bin/env python3
"""Fails when two sources of one unity-built target define the same file-local name.

Run as
    python3 DzUnityClashCheck.py <manifest> <source root>
or with --self-test alone, which runs it on small pairs of sources.
where each line of the manifest is "TARGET<TAB>SOURCE" (cmake/DzUnityCheck.cmake writes it);
sources are shown relative to the source root.

In a unity batch the sources of a target are compiled as one file, so what each source keeps
to itself (anything in an anonymous namespace; `static` functions and variables; `const` and
`constexpr` variables, which have internal linkage) meets the same names from the other
sources of its batch. Which sources share a batch depends on the batch size and on how the
sources sort, so the check takes the whole target as one batch: a clash then fails here, in
the file that made it, rather than in a build whose batches happen to put the two together.

A name is the unqualified name at namespace scope together with its enclosing named
namespaces. Two functions of one name clash even when their parameters differ: overloads
spread across files compile, but they read as one helper written twice, and a rule on the
name alone needs no parsing of types. Operators and macro invocations (all capitals, such as
TEST) are not names here.

Using-declarations (`using json::member;`), type aliases and namespace aliases bring a name
in: a file-local definition of that name in another file makes its uses ambiguous, and two of
them clash when they name different things (`namespace json = plumbing::json;` against
`using nlohmann::json;`). They are compared by what they name without its namespaces, so
`types::X` and `dz::domain::types::X` agree while `A::Kind` and `B::Kind`, members of two
classes, do not.

No compiler is run: the sources are read with a small tokenizer that knows comments, string
and character literals (raw strings too) and preprocessor lines, and tracks braces.
"""

import bisect
import os
import re
import sys
from collections import defaultdict

TOKEN = re.compile(
    r"""
      (?P<space>\s+)
    | (?P<comment>//[^\n]*|/\*.*?\*/)
    | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s"]{0,16})\()
    | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
    | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
    | (?P<number>\.?[0-9](?:[0-9a-zA-Z_.']|[eEpP][+-])*)
    | (?P<ident>[A-Za-z_][A-Za-z_0-9]*)
    | (?P<punct>::|->|[^\s])
    """,
    re.VERBOSE | re.DOTALL,
)
CLASS_KEYS = {"struct", "class", "union", "enum"}
SKIPPED_WORDS = {"template", "typename", "inline", "constexpr", "consteval", "constinit",
                 "static", "const", "volatile", "extern", "thread_local", "mutable", "friend",
                 "virtual", "explicit", "noexcept", "override", "final", "typedef"}
MACRO = re.compile(r"^[A-Z][A-Z0-9_]+$")


def qualified(name):
    """What a qualified name names, for comparing: its namespaces (lower-case in this code)
    dropped, the classes it is in kept, so that `types::X` and `dz::domain::types::X` agree
    while `A::Kind` and `B::Kind` do not. A namespace alias stays one name."""
    parts = [part for part in name.split("::") if part]
    while len(parts) > 1 and parts[0][:1].islower():
        parts.pop(0)
    return "::".join(parts)


def tokens(text):
    """The code of one source as (kind, text, offset), without its preprocessor lines, and a
    function that turns an offset into a line number."""
    # Preprocessor lines (with their continuations) are blanked, keeping the line count.
    text = re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*",
                  lambda m: "\n" * m.group(0).count("\n"), text, flags=re.MULTILINE)
    found, at, size, match = [], 0, len(text), TOKEN.match
    while at < size:
        m = match(text, at)
        if m is None:
            at += 1
            continue
        kind, end = m.lastgroup, m.end()
        if kind == "raw":
            close = text.find(")" + m.group("delim") + '"', end)
            end = size if close < 0 else close + len(m.group("delim")) + 2
            kind = "string"
        elif kind in ("string", "char"):
            kind = "string"
        if kind not in ("space", "comment"):
            found.append((kind, text[at:end], at))
        at = end
    breaks = [m.start() for m in re.finditer("\n", text)]
    return found, lambda offset: bisect.bisect_left(breaks, offset) + 1


def skip_balanced(toks, i, open_, close):
    """Returns the index after the group that opens at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i][1] == open_:
            depth += 1
        elif toks[i][1] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def declared_name(decl, ended_by_brace):
    """The unqualified name a namespace-scope declaration defines, or None.

    decl holds the declaration's tokens up to (not including) the `;` or `{` that ends it;
    initialisers after a top-level `=` are left out."""
    words = [t for t in decl if not (t[0] == "ident" and t[1] in SKIPPED_WORDS)]
    # Attributes and template headers say nothing about the name.
    cleaned, i = [], 0
    while i < len(decl):
        kind, text, _ = decl[i]
        if text == "[" and i + 1 < len(decl) and decl[i + 1][1] == "[":
            i = skip_balanced(decl, i, "[", "]")
            continue
        if text == "template" and i + 1 < len(decl) and decl[i + 1][1] == "<":
            i = skip_balanced(decl, i + 1, "<", ">")
            continue
        cleaned.append(decl[i])
        i += 1
    decl = cleaned
    if not decl or not words:
        return None
    texts = [t[1] for t in decl]
    if "operator" in texts:
        return None
    first_word = next((t for t in texts if t not in SKIPPED_WORDS), None)
    if first_word in ("using", "namespace", "static_assert", "asm"):
        if first_word == "using" and "namespace" not in texts and decl[-1][0] == "ident":
            return decl[-1]  # a using-declaration: see file_local_names
        return None
    if first_word in CLASS_KEYS:
        if not ended_by_brace:
            return None  # a declaration only, or a variable of an elaborated type
        at = texts.index(first_word) + 1
        if at < len(texts) and texts[at] in ("class", "struct"):
            at += 1  # enum class
        while at < len(decl):
            if decl[at][0] == "ident" and decl[at][1] not in SKIPPED_WORDS:
                if at + 1 < len(texts) and texts[at + 1] == "::":
                    return None  # a nested type defined out of its class
                return decl[at]
            at += 1
        return None
    if "(" in texts and ("=" not in texts or texts.index("(") < texts.index("=")):
        # A function: defined only when a body follows.
        if not ended_by_brace:
            return None
        at = texts.index("(")
        if at == 0 or decl[at - 1][0] != "ident":
            return None
        if at >= 2 and texts[at - 2] in ("::", "~"):
            return None  # a member defined out of its class
        return decl[at - 1]
    # A variable: its name comes before `=`, `{`, `[` or the end.
    end = len(texts)
    if "=" in texts:
        end = texts.index("=")
    if "[" in texts[:end]:
        end = texts.index("[")
    if end == 0 or decl[end - 1][0] != "ident":
        return None
    if end >= 2 and texts[end - 2] == "::":
        return None  # a static member defined out of its class
    if end == 1:
        return None  # a lone word: a macro use such as a statement-less DEFINE_X
    return decl[end - 1]


def file_local_names(path):
    """Yields (scope, name, line, brought) for every file-local name that PATH defines, and for
    every name a using-declaration at namespace scope brings in (brought is then True)."""
    with open(path, encoding="utf-8", errors="replace") as source:
        toks, line_of = tokens(source.read())
    # Each entry is (named path, inside an anonymous namespace).
    scopes = [((), False)]
    i = 0
    while i < len(toks):
        kind, text, _ = toks[i]
        if text == "}":
            if len(scopes) > 1:
                scopes.pop()
            i += 1
            continue
        if text == ";":
            i += 1
            continue
        named, anonymous = scopes[-1]
        # Gather one declaration up to its `;` or the `{` of its body.
        start, decl, saw_equals, ended_by_brace, rhs = i, [], False, False, []
        while i < len(toks):
            t = toks[i]
            if t[1] == ";":
                i += 1
                break
            if t[1] == "}" :
                break  # a stray brace closes the scope, handled above
            if t[1] in ("(", "[") and not saw_equals:
                close = ")" if t[1] == "(" else "]"
                after = skip_balanced(toks, i, t[1], close)
                decl.extend(toks[i:after])
                i = after
                continue
            if t[1] == "{":
                if saw_equals or (decl and decl[-1][0] == "ident" and "(" not in
                                  [d[1] for d in decl] and not any(
                                      d[1] in CLASS_KEYS or d[1] == "namespace" or
                                      d[1] == "extern" for d in decl)):
                    # A braced initialiser (after `=` or right after a variable's name).
                    i = skip_balanced(toks, i, "{", "}")
                    continue
                ended_by_brace = True
                break
            if t[1] == "=" and not saw_equals:
                saw_equals = True
            elif not saw_equals:
                decl.append(t)
            else:
                rhs.append(t[1])
            i += 1
        texts = [d[1] for d in decl]
        if ended_by_brace:
            if texts[:1] == ["namespace"] or texts[:2] == ["inline", "namespace"]:
                parts = [d[1] for d in decl if d[0] == "ident" and d[1] not in
                         ("namespace", "inline")]
                scopes.append(((named + tuple(parts)), anonymous or not parts))
                i += 1
                continue
            if texts[:2] == ["extern", '"C"'] or (texts[:1] == ["extern"] and
                                                    len(decl) == 2 and decl[1][0] == "string"):
                scopes.append((named, anonymous))
                i += 1
                continue
        local = anonymous or "static" in texts or (
            ("const" in texts or "constexpr" in texts) and "(" not in texts and
            "extern" not in texts and not ended_by_brace)
        # Aliases and using-declarations name something declared elsewhere: what they name is
        # their target without its namespaces ("json" for both `using nlohmann::json;` and
        # `using json = nlohmann::json;`, "namespace json" for `namespace json = plumbing::json;`,
        # "InspectionDestination::Kind" for `using Kind = core::InspectionDestination::Kind;`).
        if texts[:1] in (["using"], ["namespace"]) and not ended_by_brace and len(decl) >= 2:
            if saw_equals and decl[-1][0] == "ident":
                kind = "namespace " if texts[0] == "namespace" else ""
                target = kind + qualified("".join(rhs))
                yield "::".join(named), decl[-1][1], line_of(decl[-1][2]), target
            elif texts[0] == "using" and texts[1] != "namespace" and decl[-1][0] == "ident":
                target = qualified("".join(texts[1:]))
                yield "::".join(named), decl[-1][1], line_of(decl[-1][2]), target
            continue
        if decl and local:
            found = declared_name(decl, ended_by_brace)
            if found is not None and not MACRO.match(found[1]):
                yield "::".join(named), found[1], line_of(found[2]), None
        if ended_by_brace:
            # Skip the body of a function, class or enum (and what follows it up to `;`).
            i = skip_balanced(toks, i, "{", "}")
        if i == start:
            i += 1


def main(manifest, root):
    targets = defaultdict(list)
    with open(manifest, encoding="utf-8") as lines:
        for row in lines:
            row = row.rstrip("\n")
            if row:
                target, source = row.split("\t", 1)
                targets[target].append(source)
    clashes = []
    for target, sources in sorted(targets.items()):
        defined = defaultdict(dict)  # (scope, name) -> {source: line}
        brought = defaultdict(dict)  # (scope, name) -> {source: (line, target)}
        for source in sorted(set(sources)):
            for scope, name, line, names in file_local_names(source):
                if names is None:
                    defined[(scope, name)].setdefault(source, line)
                else:
                    brought[(scope, name)].setdefault(source, (line, names))
        for key, named_as in brought.items():
            # Aliases and using-declarations of one name agree when they name the same thing.
            if len({names for _, names in named_as.values()}) > 1:
                for source, (line, _) in named_as.items():
                    defined[key].setdefault(source, line)
        for (scope, name), where in sorted(defined.items()):
            # A name one file brings in is as good as defined there: another file's own
            # definition of it makes its uses ambiguous.
            for source, (line, _) in brought.get((scope, name), {}).items():
                where.setdefault(source, line)
            if len(where) > 1:
                shown = f"{scope}::{name}" if scope else name
                places = ", ".join(f"{os.path.relpath(s, root)}:{l}" for s, l in sorted(where.items()))
                clashes.append(f"  {target}: `{shown}` in {places}")
    if clashes:
        print("Two sources of one unity-built target define the same file-local name; compiled in "
              "one batch they do not build. Give one of them an honest name of its own, or move "
              "a shared helper into a header:")
        print("\n".join(clashes))
        return 1
    print(f"No two sources of one unity-built target define the same file-local name "
          f"({sum(len(s) for s in targets.values())} sources in {len(targets)} targets)")
    return 0


# Pairs of sources of one target, and whether the check must report them.
SELF_TEST_CASES = [
    ("aliases of members of two classes",
     "namespace a { using Kind = core::Destination::Kind; }",
     "namespace a { using Kind = core::Viewport::Kind; }", True),
    ("one name written from two places",
     "namespace a { using types::X; }", "namespace a { using dz::domain::types::X; }", False),
    ("a namespace alias against a using-declaration",
     "namespace json = plumbing::json;", "using nlohmann::json;", True),
    ("two static helpers", "static int helper() { return 1; }",
     "static int helper() { return 2; }", True),
    ("one name in two named namespaces",
     "namespace a { namespace { int helper() { return 1; } } }",
     "namespace b { namespace { int helper() { return 2; } } }", False),
]


def self_test():
    """Runs the check on small pairs of sources; 1 when it reports one wrongly or misses one."""
    import contextlib, io, tempfile
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        for name, first, second, clash in SELF_TEST_CASES:
            paths = []
            for index, text in enumerate((first, second)):
                paths.append(os.path.join(root, f"source{index}.cpp"))
                with open(paths[-1], "w", encoding="utf-8") as source:
                    source.write(text + "\n")
            manifest = os.path.join(root, "manifest.txt")
            with open(manifest, "w", encoding="utf-8") as rows:
                rows.write("".join(f"target\t{path}\n" for path in paths))
            with contextlib.redirect_stdout(io.StringIO()):
                reported = main(manifest, root) != 0
            if reported != clash:
                print(f"{name}: {'reported' if reported else 'not reported'}, "
                      f"expected {'a clash' if clash else 'none'}")
                failed = 1
    if not failed:
        print(f"the check judges all {len(SELF_TEST_CASES)} pairs of sources as expected")
    return failed


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(main(sys.argv[1], sys.argv[2]))
