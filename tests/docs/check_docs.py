#!/usr/bin/python3
"""Checks what a reader of the documentation follows and copies.

  check_docs.py TOP          every relative link and image in README.md,
                             CONTRIBUTING.md and docs/*.md reaches a file (and
                             an anchor a heading of it); the README's quick
                             start is what CI and the minimal systems run
  check_docs.py --self-test  the checker against pages with known faults

Anchors follow GitHub's rules, since that is where people read the pages.
"""
import os
import re
import sys
import tempfile
import unicodedata

FENCE = re.compile(r"^ {0,3}(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
# [text](target) and ![alt](target); the text may hold one level of [ ].
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")


def prose_lines(text):
    """(line number, line) outside fenced blocks, with code spans blanked."""
    fenced = None
    for number, line in enumerate(text.split("\n"), 1):
        fence = FENCE.match(line)
        if fenced:
            if fence and line.strip().startswith(fenced):
                fenced = None
            continue
        if fence:
            fenced = fence.group(1)
            continue
        yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def slug(heading):
    """GitHub's anchor for a heading's text."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # links: their text
    text = re.sub(r"<[^>]+>", "", text)  # inline HTML
    text = text.lower()
    kept = []
    for ch in text:
        category = unicodedata.category(ch)
        if ch in " -_" or category[0] in "LN" or category == "Mn":
            kept.append("-" if ch == " " else ch)
    return "".join(kept)


def anchors(path):
    """The anchors a Markdown file offers: its headings', numbered as GitHub does."""
    seen = {}
    found = set()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    fenced = None
    for line in text.split("\n"):
        fence = FENCE.match(line)
        if fenced:
            if fence and line.strip().startswith(fenced):
                fenced = None
            continue
        if fence:
            fenced = fence.group(1)
            continue
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        found.add(base if n == 0 else f"{base}-{n}")
    return found


def pages(top):
    names = ["README.md", "CONTRIBUTING.md"]
    docs = os.path.join(top, "docs")
    if os.path.isdir(docs):
        names += sorted("docs/" + n for n in os.listdir(docs) if n.endswith(".md"))
    return [n for n in names if os.path.isfile(os.path.join(top, n))]


def check_links(top):
    problems = []
    cache = {}
    for page in pages(top):
        with open(os.path.join(top, page), encoding="utf-8") as f:
            text = f.read()
        for number, line in prose_lines(text):
            targets = [m.group(1) for m in LINK.finditer(line)]
            ref = REFERENCE.match(line)
            if ref:
                targets.append(ref.group(1))
            for target in targets:
                where = f"{page}:{number}: {target or '(empty)'}"
                if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                    continue  # another site, or mail: not ours to check here
                path, _, anchor = target.partition("#")
                if not path and not anchor:
                    problems.append(f"{where}: an empty link")
                    continue
                if path.startswith("/"):
                    problems.append(f"{where}: an absolute path, which no clone has")
                    continue
                file = os.path.normpath(os.path.join(top, os.path.dirname(page), path or os.path.basename(page)))
                if os.path.relpath(file, top).split(os.sep)[0] == "..":
                    problems.append(f"{where}: outside the repository")
                    continue
                if not os.path.exists(file):
                    problems.append(f"{where}: no such file")
                    continue
                if anchor:
                    if not file.endswith(".md"):
                        problems.append(f"{where}: an anchor into a file that is not Markdown")
                        continue
                    if file not in cache:
                        cache[file] = anchors(file)
                    if anchor not in cache[file]:
                        problems.append(f"{where}: no heading with that anchor in {os.path.relpath(file, top)}")
    return problems


def sh_block(text, heading_prefix):
    """The commands of the first ```sh block under the first heading starting so."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line.startswith(heading_prefix):
            break
    else:
        return None
    block = None
    for line in lines[i + 1:]:
        if block is None:
            if line.strip() == "```sh":
                block = []
            elif HEADING.match(line):
                return None
        elif line.strip() == "```":
            return block
        else:
            block.append(line)
    return None


def commands(script_lines):
    """Each line's command without its comment, blank ones dropped."""
    out = []
    for line in script_lines:
        command = re.sub(r"(^|\s)#.*$", "", line).strip()
        if command:
            out.append(command)
    return out


def check_quick_start(top):
    problems = []
    with open(os.path.join(top, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    block = sh_block(readme, "## Quick start")
    if block is None:
        return ["README.md: no ```sh block under a heading '## Quick start'"]
    quick = commands(block)
    if quick != ["scripts/run", "scripts/test"]:
        problems.append(f"README.md: the quick start reads {quick}, not the two commands scripts/run and scripts/test")
        return problems
    run, test = quick

    # CI runs the README's test command and nothing else.
    with open(os.path.join(top, ".ci/run"), encoding="utf-8") as f:
        ci = [c for c in commands(f.read().split("\n")) if not c.startswith(("set ", "cd "))]
    if ci != [f"exec {test}"] and ci != [test]:
        problems.append(f".ci/run: runs {ci}, not the README's `{test}`")

    # The minimal systems run the README's run command as the user types it.
    as_user = os.path.join(top, "tests/minimal-debian/as-user.sh")
    with open(as_user, encoding="utf-8") as f:
        user = commands(f.read().split("\n"))
    if not any(re.search(r"(^|\s)" + re.escape(run) + r"$", c) for c in user):
        problems.append(f"tests/minimal-debian/as-user.sh: never runs the README's `{run}` as it stands")

    # ... and the README's install blocks, which they find by their headings.
    with open(os.path.join(top, "tests/minimal-debian/run.sh"), encoding="utf-8") as f:
        headings = re.findall(r"readme_block '([^']+)'", f.read())
    if not headings:
        problems.append("tests/minimal-debian/run.sh: reads no README block by its heading any more; this check needs updating")
    for heading in headings:
        if heading not in readme.split("\n"):
            problems.append(f"README.md: no heading line '{heading}', whose block the minimal systems run")
        elif not commands(sh_block(readme, heading) or []):
            problems.append(f"README.md: no ```sh block with commands under '{heading}'")

    for script in (run, test):
        if not os.access(os.path.join(top, script), os.X_OK):
            problems.append(f"{script}: not an executable file")
    return problems


def self_test():
    """The checker must find each fault planted in a small tree, and nothing in a sound one."""
    cases = [
        ("Hello, World!", "hello-world"),
        ("System tests: the real program on the Linux kernel's HID stack",
         "system-tests-the-real-program-on-the-linux-kernels-hid-stack"),
        ("Command-line companion: zidovizez-cli", "command-line-companion-zidovizez-cli"),
        ("Zidovizez — Model 5318 Configuration Utility", "zidovizez--model-5318-configuration-utility"),
        ("`watch` and [the CLI](docs/cli.md)", "watch-and-the-cli"),
        ("Übersetzen_und Prüfen", "übersetzen_und-prüfen"),
    ]
    failures = [f"slug({h!r}) = {slug(h)!r}, want {want!r}" for h, want in cases if slug(h) != want]

    sound = {
        "README.md": "# T\n\n## Quick start\n\n```sh\nscripts/run     # a\nscripts/test\n```\n\n"
                     "### From source\n\n```sh\ncmake -S . -B build\n```\n\n## Notes\n\n## Notes\n\n"
                     "See [notes](#notes-1), [a](docs/a.md#part-two), ![pic](docs/p.png), `[x](nowhere.md)`,\n"
                     "[web](https://example.org/x), [licence](LICENSE).\n\n```\n[y](nowhere.md)\n```\n",
        "docs/a.md": "# A\n\n## Part two\n\nBack to [the start](../README.md#quick-start).\n",
        "docs/p.png": "",
        "LICENSE": "",
        ".ci/run": "#!/bin/sh\nset -e\ncd x\nexec scripts/test\n",
        "scripts/run": "", "scripts/test": "",
        "tests/minimal-debian/as-user.sh": "scripts/run --build-only\nwindow_shows scripts/run\n",
        "tests/minimal-debian/run.sh": "readme_block '### From source' >f\n",
    }
    faults = [
        ("docs/a.md", "Back to [the start](../README.md#quick-start).", "Back to [the start](../README.md#quick-star).",
         "no heading with that anchor"),
        ("README.md", "[a](docs/a.md#part-two)", "[a](docs/b.md)", "no such file"),
        ("README.md", "![pic](docs/p.png)", "![pic](p.png)", "no such file"),
        ("README.md", "[notes](#notes-1)", "[notes](#notes-2)", "no heading with that anchor"),
        ("README.md", "[licence](LICENSE)", "[licence](../LICENSE)", "outside the repository"),
        ("README.md", "scripts/test\n```", "scripts/test --all\n```", "not the two commands"),
        ("README.md", "### From source", "### From the source", "no heading line '### From source'"),
        (".ci/run", "exec scripts/test", "exec scripts/build", "not the README's `scripts/test`"),
        ("tests/minimal-debian/as-user.sh", "window_shows scripts/run\n", "\n", "never runs the README's `scripts/run`"),
    ]

    def run(files):
        with tempfile.TemporaryDirectory() as top:
            for name, text in files.items():
                os.makedirs(os.path.join(top, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(top, name), "w", encoding="utf-8") as f:
                    f.write(text)
            for script in ("scripts/run", "scripts/test"):
                os.chmod(os.path.join(top, script), 0o755)
            return check_links(top) + check_quick_start(top)

    found = run(sound)
    if found:
        failures.append(f"a sound tree: {found}")
    for name, old, new, expected in faults:
        files = dict(sound)
        assert old in files[name], old
        files[name] = files[name].replace(old, new, 1)
        found = run(files)
        if not any(expected in p for p in found):
            failures.append(f"{name} with {new!r}: wanted a problem saying {expected!r}, got {found}")
    for f in failures:
        print("FAILED:", f)
    if not failures:
        print(f"the checker: {len(cases)} headings' anchors right, a sound tree clean, {len(faults)} planted faults found")
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    top = argv[1]
    problems = check_links(top) + check_quick_start(top)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) in the documentation")
        return 1
    print(f"links and quick start checked in {', '.join(pages(top))}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
