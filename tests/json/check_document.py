"""What kswitch --json prints, held against the board's own bytes: the
document of the sample board, of boards all zero and all FF, and of random
boards (together holding every byte value in their texts): valid UTF-8, one
JSON value without repeated keys, valid against docs/kirwel-json.schema.json,
and field by field what the file holds, in the order and with the two-space
layout the tool promises; after an exchange, what was saved. (A JSON run's
statuses and standard error when its save or its output fails are rows of
the black-box suite, SaveOutput.)

    check_document.py apply  for the sample and random boards (all zero, all
                             FF, every byte value in their texts, short and
                             long files): the printed document applied back
                             from standard input writes nothing; one random
                             field edited through the document changes exactly
                             that field's bytes, as read here from the layout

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
import hashlib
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


def read_version():
    """The document's version, as document/members.hpp says it once. (The
    rest of the document this check knows for itself, from the layout: it
    is how a wrong members table is caught.)"""
    source = open(os.path.join(SOURCE, "document", "members.hpp"), encoding="utf-8").read()
    return int(re.search(r"^inline constexpr int version = (\d+);", source, re.M).group(1))


VERSION = read_version()


def size_note(size):
    """What a run that loads a file of this size says of it on standard error."""
    if size == FILE_SIZE:
        return b""
    message = MESSAGES["board_short" if size < FILE_SIZE else "board_long"].replace(b"%llu", b"%d")
    return MESSAGES["prefix"] + message % size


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
    image = decode(data[:FILE_SIZE], 0, "config_image")
    h = image["header"]
    return {
        "format": "kirwel.dat",
        "format_version": VERSION,
        "source": {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()},
        "general": {key: h[key] for key in ("sysop", "nchans", "visitors_allowed", "work_file_path", "makenewaccts",
                                            "newacctpriv", "email_files")},
        # The baud rate as the word holds it, unsigned.
        "lines": [{"line": i, "addr": h["addr"][i], "modem_init": h["modem_init"][i], "fixed": h["fixed"][i],
                   "baud": h["baud"][i] & 0xFFFF, "flow": h["flow"][i], "parms": h["parms"][i], "irq": h["irq"][i]}
                  for i in range(len(h["addr"]))],
        "logon_doors": h["logon_doors"],
        "timed_doors": h["timed_doors"],
        "libraries": [{"library": k + 1, "lib_name": lib["lib_name"], "upload_path": lib["upload_path"],
                       "download_password": "********" if lib["download_password"] else "",
                       "librarian": lib["librarian"],
                       "categories": [{"category": j, "category_name": c["category_name"],
                                       "download_path": c["download_path"]}
                                      for j, c in enumerate(lib["categories"])]}
                      for k, lib in enumerate(image["libraries"])],
        "menus": [{"menu": m, "entries": [{"entry": e, "select": menu["select"][e], "action": menu["action"][e],
                                           "cost": menu["cost"][e]} for e in range(len(menu["cost"]))]}
                  for m, menu in enumerate(image["menus"])],
        "message_bases": [{"message_base": b + 1, "message_base_number": n, "message_base_text1": t1,
                           "message_base_text2": t2} for b, (n, t1, t2) in
                          enumerate(zip(h["message_base_number"], h["message_base_text1"], h["message_base_text2"]))],
        "extra_download_paths": image["extra_download_paths"],
    }


def laid_out(document):
    """The document as the tool lays it out: two spaces, one member a line,
    DEL escaped like the other control characters (which json.dumps leaves
    as it is), a line end after the last line."""
    return json.dumps(document, indent=2, ensure_ascii=False).replace("\x7f", "\\u007f") + "\n"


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
    check(text == laid_out(want),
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
    # The source names the whole file: a short one, and one whose bytes past
    # the configuration differ from the sample's only there.
    boards += [("the sample cut short", sample[:9000]), ("the sample with a tail", sample + b"tail" * 25000)]

    seen = (set(), set())
    for i, (name, data) in enumerate(boards):
        text_bytes(data, 0, "config_image", seen)
        status, out, err = run(board_in(work, f"board{i}", data), ["--json"])
        check(status == 0 and err == size_note(len(data)), f"{name}: status {status}, standard error {err[:200]!r}")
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


# ------------------------------------------------------------------ --apply

# The texts that may fill their field; every other keeps room for its NUL.
FULL_TEXTS = {"modem_init", "parms", "select", "action"}


def fields_of():
    """Every field the document shows: (its path in the document, as a list
    of keys and indexes, the offset of its bytes, its width, its kind: text,
    full, password, i16 or u16), read from the layout, not from the tool."""
    image, header = RECORDS["config_image"], RECORDS["config_header"]
    library, category, menu = RECORDS["library_record"], RECORDS["category_entry"], RECORDS["menu_record"]

    def kind_of(name, kind):
        if kind == "text":
            return "full" if name in FULL_TEXTS else "password" if name == "download_password" else "text"
        return "u16" if name == "baud" else kind  # the rate as the word holds it

    def column(name, i):
        offset, kind, width, _ = header[name]
        return offset + i * width, width, kind_of(name, kind)

    fields = []
    for key in ("sysop", "nchans", "visitors_allowed", "work_file_path", "makenewaccts", "newacctpriv", "email_files"):
        offset, kind, width, _ = header[key]
        fields.append((["general", key], offset, width, kind_of(key, kind)))
    for i in range(header["addr"][3]):
        for key in ("addr", "modem_init", "fixed", "baud", "flow", "parms", "irq"):
            fields.append((["lines", i, key], *column(key, i)))
    for doors in ("logon_doors", "timed_doors"):
        fields += [([doors, d], *column(doors, d)) for d in range(header[doors][3])]
    libraries, _, library_size, library_count = image["libraries"]
    for k in range(library_count):
        at = libraries + k * library_size
        for key in ("lib_name", "upload_path", "download_password", "librarian"):
            offset, kind, width, _ = library[key]
            fields.append((["libraries", k, key], at + offset, width, kind_of(key, kind)))
        categories, _, category_size, category_count = library["categories"]
        for j in range(category_count):
            for key in ("category_name", "download_path"):
                offset, kind, width, _ = category[key]
                fields.append((["libraries", k, "categories", j, key], at + categories + j * category_size + offset,
                               width, kind))
    menus, _, menu_size, menu_count = image["menus"]
    for m in range(menu_count):
        for e in range(menu["cost"][3]):
            for key in ("select", "action", "cost"):
                offset, kind, width, _ = menu[key]
                fields.append((["menus", m, "entries", e, key], menus + m * menu_size + offset + e * width, width,
                               kind_of(key, kind)))
    for b in range(header["message_base_number"][3]):
        for key in ("message_base_number", "message_base_text1", "message_base_text2"):
            fields.append((["message_bases", b, key], *column(key, b)))
    paths, _, path_width, path_count = image["extra_download_paths"]
    fields += [(["extra_download_paths", p], paths + p * path_width, path_width, "text") for p in range(path_count)]
    return fields


CP437 = bytes(range(256)).decode("cp437")


def new_value(rng, data, offset, width, kind):
    """A value for the field other than the one it holds, and the bytes it
    leaves there: a text's bytes with one NUL after them when shorter (the
    bytes behind as they were, but a password's, which are wiped)."""
    old = data[offset:offset + width].ljust(width, b"\0")
    if kind in ("i16", "u16"):
        low, high = (-32768, 32767) if kind == "i16" else (0, 65535)
        current = int.from_bytes(old[:2], "little", signed=kind == "i16")
        value = current
        while value == current:
            value = rng.randint(low, high)
        return value, value.to_bytes(2, "little", signed=kind == "i16")
    current = old.split(b"\0")[0]
    longest = width if kind == "full" else width - 1
    while True:
        raw = bytes(rng.randrange(1, 256) for _ in range(rng.randint(0, longest)))
        if raw != current and (kind != "password" or raw.decode("cp437") != "********"):
            break
    if kind == "password":
        return raw.decode("cp437"), raw.ljust(width, b"\0")
    return raw.decode("cp437"), raw + (b"\0" + old[len(raw) + 1:] if len(raw) < width else b"")


def file_state(path):
    st = os.stat(path)
    with open(path, "rb") as f:
        return f.read(), st.st_ino, st.st_mtime_ns, st.st_ctime_ns, st.st_size


def run_with_input(directory, args, text):
    r = subprocess.run(EMULATOR + [TOOL] + args, cwd=directory, input=text, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=600)
    return r.returncode, r.stdout.replace(b"\r\n", b"\n"), r.stderr.replace(b"\r\n", b"\n")


def applies(work):
    seed = int(os.environ.get("KSWITCH_JSON_SEED", "16"))
    rng = random.Random(seed)
    with open(os.path.join(SOURCE, "examples", "kirwel.dat"), "rb") as f:
        sample = f.read()
    boards = [("the sample", sample), ("all zero", bytes(FILE_SIZE)), ("all FF", b"\xff" * FILE_SIZE)]
    boards += random_boards(seed)
    boards += [("a short file", random_boards(seed + 1)[0][1][:9000]),
               ("a long file", random_boards(seed + 2)[0][1] + bytes(rng.randrange(256) for _ in range(5000)))]
    fields = fields_of()
    edits = int(os.environ.get("KSWITCH_APPLY_EDITS", "3"))
    for i, (name, data) in enumerate(boards):
        directory = board_in(work, f"apply{i}", data)
        board = os.path.join(directory, "kirwel.dat")
        status, out, err = run(directory, ["--json"])
        if not check(status == 0, f"{name}: --json status {status}"):
            continue
        before = file_state(board)
        status, said, err = run_with_input(directory, ["--apply", "-"], out)
        check(status == 0 and said == b"" and err == size_note(len(data)),
              f"{name}: its document applied back: status {status}, said {said[:200]!r}, {err[:200]!r}")
        check(file_state(board) == before, f"{name}: its document applied back wrote the file")

        for _ in range(edits):
            path, offset, width, kind = rng.choice(fields)
            now = open(board, "rb").read()
            value, written = new_value(rng, now, offset, width, kind)
            status, out, err = run(directory, ["--json"])
            document = json.loads(out.decode("utf-8"))
            member = document
            for key in path[:-1]:
                member = member[key]
            member[path[-1]] = value
            text = json.dumps(document, indent=2, ensure_ascii=False).encode("utf-8")
            status, said, err = run_with_input(directory, ["--apply", "-"], text)
            shown = "".join(f"[{k}]" if isinstance(k, int) else "." + k for k in path).lstrip(".")
            what = f"{name}: {shown} set to {value!r}"
            check(status == 0 and err == size_note(len(now)), f"{what}: status {status}, {err[:300]!r}")
            check(said.count(b"\n") == 1 and said.startswith(shown.encode() + b": "), f"{what}: said {said[:300]!r}")
            expected = now.ljust(FILE_SIZE, b"\0")
            expected = expected[:offset] + written + expected[offset + len(written):]
            got = open(board, "rb").read()
            if not check(got == expected, f"{what}: the file is not the old one with that field's bytes changed"):
                changed_at = [at for at in range(max(len(got), len(expected)))
                              if got[at:at + 1] != expected[at:at + 1]]
                print(f"  bytes that differ from what was expected: {changed_at[:20]}")


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "document"
    work = tempfile.mkdtemp(prefix="kswitch-json.")
    os.chmod(work, 0o755)
    try:
        {"document": documents, "apply": applies}[mode](work)
    finally:
        if failures:
            print(f"the runs are kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"{passes} passed, {len(failures)} failed")
    return 1 if failures or passes == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
