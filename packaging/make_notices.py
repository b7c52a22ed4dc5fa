#!/usr/bin/env python3
"""Writes packaging/THIRD-PARTY-NOTICES.txt, the licence notices that the release archives carry
(tools/make_dist.sh fills in its @ENGINE@ line), from packaging/notices/libraries.txt: a section
per library, its licence text taken from the library's Debian source package (fetched with
`apt-get source --download-only` into build/notices-src/) or from packaging/notices/.

Run it when a pin of third_party/picture-libs/sources.lock moves or the table changes, and
commit the result; tests/dist/check_dist.sh checks that every library a build links, and every
library the table puts inside the engines, has its section. Needs deb-src entries in apt's
sources (tools/build_picture_libs.sh adds them when run as root).

    usage: packaging/make_notices.py [--output FILE]
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tarfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "packaging", "notices", "libraries.txt")
FRAGMENTS = os.path.join(ROOT, "packaging", "notices")
LOCK = os.path.join(ROOT, "third_party", "picture-libs", "sources.lock")
CACHE = os.path.join(ROOT, "build", "notices-src")
RULE = "=" * 96

PLACES = {  # where-tags, in the order their names are listed
    "plugins": "QuirraPDF and QuirraSlides",
    "windows-plugins": "QuirraPDF.dll and QuirraSlides.dll",
    "engine": "Quirra-pdfium.bin",
}


def fail(message):
    sys.exit(f"make_notices: FAIL: {message}")


def read_lock():
    versions = {}
    with open(LOCK, encoding="utf-8") as lock:
        for line in lock:
            words = line.split()
            if len(words) >= 3 and words[0] == "package":
                versions[words[1]] = words[2]
    return versions


def read_table():
    rows = []
    with open(TABLE, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [f.strip() for f in line.split("|")]
            if len(fields) == 4:
                fields.append("")
            if len(fields) != 5:
                fail(f"{TABLE}:{number}: expected name|where|source|files[|found]")
            name, where, source, files, found = fields
            versions = {}
            for word in found.split():
                tag, _, version = word.partition("=")
                if not version or tag not in ("engine-linux", "engine-windows"):
                    fail(f"{TABLE}:{number}: found takes engine-linux=VERSION or engine-windows=VERSION, not {word!r}")
                versions[tag] = version
            rows.append({"name": name, "where": where.split(), "source": source,
                         "files": [f.strip() for f in files.split(",") if f.strip()], "found": versions})
    return rows


def where_text(tags):
    parts = []
    if "plugins" in tags:
        parts.append(PLACES["plugins"])
    if "windows-plugins" in tags:
        parts.append(PLACES["windows-plugins"])
    systems = [s for s, tag in (("Linux", "engine-linux"), ("Windows", "engine-windows")) if tag in tags]
    if systems:
        parts.append(f"{PLACES['engine']} ({', '.join(systems)})")
    unknown = set(tags) - {"plugins", "windows-plugins", "engine-linux", "engine-windows"}
    if unknown:
        fail(f"unknown place {sorted(unknown)}")
    return "; ".join(parts)


def upstream_version(debian_version):
    """2.1.5 of Debian's 1:2.1.5-2: the epoch and the Debian revision go."""
    version = debian_version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def versions_text(row, package_version):
    """Which version of the library each file holds: the plugins build Debian's source; each engine
    carries its own copy, whose version is the one its strings name."""
    parts = []
    tags = row["where"]
    if package_version and ("plugins" in tags or "windows-plugins" in tags):
        place = PLACES["plugins"] if "plugins" in tags else PLACES["windows-plugins"]
        parts.append(f"{place}: {upstream_version(package_version)} (Debian {package_version})")
    for system, tag in (("Linux", "engine-linux"), ("Windows", "engine-windows")):
        if tag not in tags:
            continue
        found = row["found"].get(tag)
        parts.append(f"{PLACES['engine']} ({system}): " +
                     (found if found else "its own copy, whose strings name no version"))
    return "; ".join(parts)


def fetch(package, version):
    folder = os.path.join(CACHE, f"{package}_{version.replace(':', '_')}")
    os.makedirs(folder, exist_ok=True)
    if not glob.glob(os.path.join(folder, "*.orig.tar.*")):
        print(f"make_notices: fetching the source package {package} {version}", flush=True)
        # Some archives serve an upstream tarball but not every file a .dsc lists; what the
        # notices need is checked below.
        subprocess.run(["apt-get", "-o", "APT::Sandbox::User=root", "source", "--download-only", "-q",
                        f"{package}={version}"], cwd=folder, stdout=subprocess.DEVNULL, check=False)
    return folder


def member_text(folder, path, package, version):
    pattern = "*.debian.tar.*" if path.startswith("debian/") else "*.orig*.tar.*"
    tarballs = sorted(t for t in glob.glob(os.path.join(folder, pattern)) if not t.endswith(".asc"))
    if not tarballs:
        fail(f"{package} {version}: no {pattern} fetched (is a deb-src entry there?)")
    for tarball in tarballs:
        with tarfile.open(tarball) as archive:
            for member in archive:
                name = member.name.split("/", 1)[1] if "/" in member.name else member.name
                if path.startswith("debian/"):
                    name = member.name
                if name == path and member.isfile():
                    return archive.extractfile(member).read().decode("utf-8", errors="replace")
    fail(f"{package} {version}: no {path} in {', '.join(os.path.basename(t) for t in tarballs)}")


def heading_part(text, heading):
    """The part of TEXT under HEADING (a line underlined with '='), up to the next such heading."""
    lines = text.splitlines()
    underlined = [i for i in range(len(lines) - 1) if lines[i].strip() and re.fullmatch(r"=+", lines[i + 1].strip())]
    for n, i in enumerate(underlined):
        if lines[i].strip() == heading:
            end = underlined[n + 1] if n + 1 < len(underlined) else len(lines)
            return "\n".join(lines[i:end])
    fail(f"no heading {heading!r}")


def tidy(text):
    lines = [line.rstrip().expandtabs(8) for line in text.replace("\r\n", "\n").replace("\r", "\n").split("\n")]
    while lines and not lines[0]:
        lines.pop(0)
    while lines and not lines[-1]:
        lines.pop()
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", default=os.path.join(ROOT, "packaging", "THIRD-PARTY-NOTICES.txt"))
    args = parser.parse_args()

    locked = read_lock()
    sections, contents = [], []
    for row in read_table():
        source, paths = row["source"], row["files"]
        texts = []
        package_version = ""
        if source == "-":
            origin = f"kept with Quirra's sources (packaging/notices/{', '.join(paths)})"
            for path in paths:
                with open(os.path.join(FRAGMENTS, path), encoding="utf-8") as fragment:
                    texts.append(fragment.read())
        else:
            if source.startswith("lock:"):
                package = source[len("lock:"):]
                if package not in locked:
                    fail(f"{row['name']}: {package} is not in {LOCK}")
                version = locked[package]
            elif "=" in source:
                package, version = source.split("=", 1)
            else:
                fail(f"{row['name']}: source must be lock:PACKAGE, PACKAGE=VERSION or -")
            package_version = version
            folder = fetch(package, version)
            for path in paths:
                file_path, _, heading = path.partition("#")
                text = member_text(folder, file_path, package, version)
                texts.append(heading_part(text, heading) if heading else text)
            origin = f"Debian source package {package} {version}: {', '.join(paths)}"
        where = where_text(row["where"])
        contents.append(f"  {row['name']:<20} {where}")
        body = "\n\n".join(tidy(t) for t in texts)
        versions = versions_text(row, package_version)
        sections.append(f"{RULE}\n== {row['name']} ==\nIn: {where}\n" + (f"Version: {versions}\n" if versions else "") +
                        f"Licence text: {origin}\n{RULE}\n\n{body}\n")

    head = (
        "Third-party notices\n"
        "===================\n\n"
        "The Quirra plugins (QuirraPDF, QuirraSlides) and the PDF engine beside them\n"
        "(Quirra-pdfium.bin) contain the third-party code listed here, each part under its own\n"
        "licence, whose text follows in its section. \"In\" names the files that hold it and\n"
        "\"Version\" the version each holds: the plugins are built from Debian's sources, the\n"
        "engine carries copies of its own, which may be of other versions.\n\n"
        "This software is based in part on the work of the Independent JPEG Group.\n\n"
        + "\n".join(contents) + "\n"
    )
    text = head + "\n" + "\n".join(sections)
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    print(f"make_notices: wrote {os.path.relpath(args.output, ROOT)} ({len(sections)} sections, {len(text)} characters)")


if __name__ == "__main__":
    main()
