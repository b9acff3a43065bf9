"""What kswitch --json prints, held against the board's own bytes: the
document of the sample board, of boards all zero and all FF, and of random
boards (together holding every byte value in their texts): valid UTF-8, one
JSON value without repeated keys, valid against docs/kirwel-json.schema.json,
and field by field what the file holds, in the order and with the two-space
layout the tool promises; after an exchange, what was saved. (A JSON run's
statuses and standard error when its save or its output fails are rows of
the black-box suite, SaveOutput.)

The file's layout is read from format/layout.hpp, the one place that gives
it: its structs give each field's kind, width and count, and their offsets
are held against the static_asserts there before anything else is done. The
tool's words are read from app/messages.hpp.

Runs the tool named by $KSWITCH (under $KSWITCH_EMULATOR) with the source
tree in $KSWITCH_SOURCE_DIR; $KSWITCH_JSON_SEED picks other random boards.
Exit status 0 passed, 1 failed (run.sh skips, with 77, where there is no
Python with jsonschema).
"""

import ast
import json
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import jsonschema

SOURCE = os.environ["KSWITCH_SOURCE_DIR"]
TOOL = os.environ["KSWITCH"]
EMULATOR = shlex.split(os.environ.get("KSWITCH_EMULATOR", ""))
UNDER_WINE = any("wine" in word for word in EMULATOR)

failures = []
passes = 0


def check(ok, what):
    global passes
    if ok:
        passes += 1
    else:
        failures.append(what)
        print("FAIL: " + what)
    return ok


# ------------------------------------------------------------------ layout

def read_layout():
    """Fields of each record of format/layout.hpp: name -> (offset, kind, width, count).

    kind is "text", "i16", "u16", "reserved" or the name of a record."""
    source = open(os.path.join(SOURCE, "format", "layout.hpp"), encoding="utf-8").read()
    constants = {n: int(v) for n, v in re.findall(r"inline constexpr std::size_t (\w+) = (\d+);", source)}

    def number(word):
        return int(word) if word.isdigit() else constants[word]

    records, sizes = {}, {}
    for template, name, body in re.findall(r"^(template <[^\n]*>\n)?struct (\w+) \{\n(.*?)^\};", source, re.S | re.M):
        if template:
            continue  # the field types, not records
        fields, offset = {}, 0
        for line in body.splitlines():
            m = re.match(r"\s*(text<(\w+)>|le_i16|le_u16|reserved<(\d+)>|(\w+))\s+(\w+)(?:\[(\w+)\])?;", line)
            if not m:
                continue
            type_, text_width, reserved_width, record, field, count = m.groups()
            if text_width:
                kind, width = "text", number(text_width)
            elif reserved_width:
                kind, width = "reserved", int(reserved_width)
            elif type_ in ("le_i16", "le_u16"):
                kind, width = "i16" if type_ == "le_i16" else "u16", 2
            elif record in sizes:
                kind, width = record, sizes[record]
            else:
                raise SystemExit(f"layout.hpp: {name}.{field} has a type this check does not know: {type_}")
            count = number(count) if count else None
            fields[field] = (offset, kind, width, count)
            offset += width * (count or 1)
        records[name], sizes[name] = fields, offset
    for record, field, at in re.findall(r"static_assert\(offsetof\((\w+), (\w+)\) == (\d+)\);", source):
        check(records[record][field][0] == int(at), f"layout.hpp: {record}.{field} read at {records[record][field][0]}, "
              f"its static_assert says {at}")
    for record, size in re.findall(r"static_assert\(sizeof\((\w+)\) == (\w+)\);", source):
        if record in sizes:
            check(sizes[record] == number(size), f"layout.hpp: {record} read as {sizes[record]} bytes, not {size}")
    check(sizes.get("config_image") == constants["config_file_size"], "layout.hpp: the image is not the file's size")
    return records, sizes


RECORDS, SIZES = read_layout()
FILE_SIZE = SIZES["config_image"]


def read_messages():
    """Each text of app/messages.hpp, the one place that says the tool's
    words: name -> bytes, its string literals joined, escapes read as C reads them."""
    source = open(os.path.join(SOURCE, "app", "messages.hpp"), encoding="utf-8").read()
    literal = r'"(?:[^"\\\n]|\\.)*"'
    return {name: "".join(ast.literal_eval(part) for part in re.findall(literal, literals)).encode()
            for name, literals in re.findall(rf"^inline constexpr char (\w+)\[\] =((?:\s*{literal})+);", source, re.M)}


MESSAGES = read_messages()


def said_in_json(message):
    """A message as a JSON run gives it on standard error."""
    return MESSAGES["prefix"] + message


def switching(source, target):
    """The line an exchange /fm=source /tm=target says once saved: the target first."""
    return MESSAGES["switching"] % (target, source)


def decode(data, base, name):
    """The record name at base of data, as a dict of field name -> value."""
    result = {}
    for field, (offset, kind, width, count) in RECORDS[name].items():
        def one(at):
            raw = data[at:at + width]
            if kind == "text":
                return raw.split(b"\0")[0].decode("cp437")
            if kind == "i16":
                return int.from_bytes(raw, "little", signed=True)
            if kind == "u16":
                return int.from_bytes(raw, "little", signed=False)
            if kind == "reserved":
                return None
            return decode(data, at, kind)
        at = base + offset
        result[field] = one(at) if count is None else [one(at + i * width) for i in range(count)]
    return result


def text_bytes(data, base, name, into):
    """Adds every byte of every text field of the record to into[0], and
    those before each text's first NUL to into[1]."""
    for offset, kind, width, count in RECORDS[name].values():
        for i in range(count or 1):
            at = base + offset + i * width
            if kind == "text":
                raw = data[at:at + width]
                into[0].update(raw)
                into[1].update(raw.split(b"\0")[0])
            elif kind in RECORDS:
                text_bytes(data, at, kind, into)


def expected_document(data):
    """What the document must hold for a file of these bytes."""
    image = decode(data, 0, "config_image")
    h = image["header"]
    return {
        "format": "kirwel.dat",
        "format_version": 1,
        "general": {key: h[key] for key in ("sysop", "nchans", "visitors_allowed", "work_file_path", "makenewaccts",
                                            "newacctpriv", "email_files")},
        "lines": [{"line": i, "addr": h["addr"][i], "modem_init": h["modem_init"][i], "fixed": h["fixed"][i],
                   "baud": h["baud"][i], "flow": h["flow"][i], "parms": h["parms"][i], "irq": h["irq"][i]}
                  for i in range(len(h["addr"]))],
        "logon_doors": h["logon_doors"],
        "timed_doors": h["timed_doors"],
        "libraries": [{"lib_name": lib["lib_name"], "upload_path": lib["upload_path"],
                       "download_password": "********" if lib["download_password"] else "",
                       "librarian": lib["librarian"],
                       "categories": [{"category_name": c["category_name"], "download_path": c["download_path"]}
                                      for c in lib["categories"]]}
                      for lib in image["libraries"]],
        "menus": [{"menu": m, "entries": [{"select": menu["select"][e], "action": menu["action"][e],
                                           "cost": menu["cost"][e]} for e in range(len(menu["cost"]))]}
                  for m, menu in enumerate(image["menus"])],
        "message_bases": [{"number": n, "text1": t1, "text2": t2} for n, t1, t2 in
                          zip(h["message_base_number"], h["message_base_text1"], h["message_base_text2"])],
        "extra_download_paths": image["extra_download_paths"],
    }


def differences(got, want, path="document"):
    """Each place where got is not want, keys in order and kinds of number included."""
    if isinstance(want, dict):
        if not isinstance(got, dict):
            return [f"{path}: {type(got).__name__}, not an object"]
        if list(got) != list(want):
            return [f"{path}: keys {list(got)}, not {list(want)}"]
        return [d for key in want for d in differences(got[key], want[key], f"{path}.{key}")]
    if isinstance(want, list):
        if not isinstance(got, list) or len(got) != len(want):
            return [f"{path}: {got!r:.80}, not a list of {len(want)}"]
        return [d for i, (g, w) in enumerate(zip(got, want)) for d in differences(g, w, f"{path}[{i}]")]
    if type(got) is not type(want) or got != want:
        return [f"{path}: {got!r}, the file holds {want!r}"]
    return []


# ------------------------------------------------------------------ runs

def give_away(directory):
    """Under wine run by root the tool runs as an unprivileged user, which
    must be able to save in its directory."""
    if UNDER_WINE and os.geteuid() == 0:
        user = os.environ.get("KSWITCH_WINE_USER", "nobody")
        shutil.chown(directory, user)
        for name in os.listdir(directory):
            shutil.chown(os.path.join(directory, name), user)


def run(directory, args):
    """Runs the tool in directory; returns (status, out, err), both streams
    with the platform's line ends turned into \\n (JSON texts hold none)."""
    r = subprocess.run(EMULATOR + [TOOL] + args, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=600)
    return r.returncode, r.stdout.replace(b"\r\n", b"\n"), r.stderr.replace(b"\r\n", b"\n")


def board_in(work, name, data):
    directory = os.path.join(work, name)
    os.mkdir(directory)
    with open(os.path.join(directory, "kirwel.dat"), "wb") as f:
        f.write(data)
    give_away(directory)
    return directory


def no_repeated_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"repeated keys in {keys}")
    return dict(pairs)


def not_json(constant):
    raise ValueError(f"{constant} is no JSON number")


def check_document(name, out, data, validator):
    """The document printed for a file of these bytes."""
    try:
        text = out.decode("utf-8")
    except UnicodeDecodeError as e:
        return check(False, f"{name}: the document is not UTF-8: {e}")
    try:
        got = json.loads(text, object_pairs_hook=no_repeated_keys, parse_constant=not_json)
    except ValueError as e:
        return check(False, f"{name}: the document is no JSON value: {e}")
    errors = sorted(validator.iter_errors(got), key=lambda e: list(e.absolute_path))
    check(not errors, f"{name}: the document does not match the schema: " +
          "; ".join(f"{list(e.absolute_path)}: {e.message:.200}" for e in errors[:5]))
    want = expected_document(data)
    diffs = differences(got, want)
    check(not diffs, f"{name}: {len(diffs)} fields differ from the file: " + "; ".join(diffs[:8]))
    # Two boards' documents compare with diff: this exact layout, and nothing
    # after the last line end.
    check(text == json.dumps(want, indent=2, ensure_ascii=False) + "\n",
          f"{name}: the document is not laid out with two spaces, one member a line, ending in a line end")


def random_boards(seed):
    """Random boards of a few kinds: any bytes; short texts; texts of the
    characters JSON escapes; texts of the code page's upper half."""
    rng = random.Random(seed)
    escaped = [*range(1, 0x20), 0x22, 0x5C, 0x7F]
    kinds = {
        "any bytes": lambda: rng.randrange(256),
        "short texts": lambda: 0 if rng.random() < 0.15 else rng.randrange(1, 256),
        "escaped characters": lambda: 0 if rng.random() < 0.05 else rng.choice(escaped),
        "upper half": lambda: 0 if rng.random() < 0.05 else rng.randrange(0x80, 0x100),
    }
    return [(f"random board {i + 1} ({kind}, seed {seed})", bytes(pick() for _ in range(FILE_SIZE)))
            for i, (kind, pick) in enumerate(kinds.items())]


def swapped(data, a, b):
    offset, _, width, _ = RECORDS["config_image"]["menus"]
    menus = [data[offset + m * width:offset + (m + 1) * width] for m in range(6)]
    menus[a], menus[b] = menus[b], menus[a]
    return data[:offset] + b"".join(menus) + data[offset + 6 * width:]


def documents(work):
    schema = json.load(open(os.path.join(SOURCE, "docs", "kirwel-json.schema.json"), encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    seed = int(os.environ.get("KSWITCH_JSON_SEED", "16"))
    with open(os.path.join(SOURCE, "examples", "kirwel.dat"), "rb") as f:
        sample = f.read()
    boards = [("the sample", sample), ("all zero", bytes(FILE_SIZE)), ("all FF", b"\xff" * FILE_SIZE)]
    boards += random_boards(seed)

    seen = (set(), set())
    for i, (name, data) in enumerate(boards):
        text_bytes(data, 0, "config_image", seen)
        status, out, err = run(board_in(work, f"board{i}", data), ["--json"])
        check(status == 0 and err == b"", f"{name}: status {status}, standard error {err[:200]!r}")
        check_document(name, out, data, validator)
    check(seen[0] == set(range(256)), f"the boards' texts lack the bytes {sorted(set(range(256)) - seen[0])}")
    check(seen[1] == set(range(1, 256)), f"the boards' texts, up to their NULs, lack {sorted(set(range(1, 256)) - seen[1])}")

    # An exchange is saved as in a text run, and the document shows what was saved.
    for name, data in (boards[0], boards[3]):
        directory = board_in(work, "exchange " + name, data)
        status, out, err = run(directory, ["/fm=1", "--json", "/tm=4"])
        with open(os.path.join(directory, "kirwel.dat"), "rb") as f:
            saved = f.read()
        check(status == 0, f"{name}, exchange: status {status}")
        check(err == said_in_json(switching(1, 4)), f"{name}, exchange: standard error {err!r}")
        check(saved == swapped(data, 1, 4), f"{name}, exchange: the saved file is not the two menus exchanged")
        check_document(name + ", exchange", out, saved, validator)


def main():
    work = tempfile.mkdtemp(prefix="kswitch-json.")
    os.chmod(work, 0o755)
    try:
        documents(work)
    finally:
        if failures:
            print(f"the runs are kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{passes} passed, {len(failures)} failed")
    return 1 if failures or passes == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
