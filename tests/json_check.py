#!/usr/bin/python3
"""Reads a JSON document that quorvane printed with --json and shows it as the
report or listing for people shows the same facts, so that a test compares
the two forms line for line.

usage: json_check.py listing|join|members|split FILE

The file must hold exactly one JSON document, valid UTF-8, and nothing else
(json.loads refuses anything after it). Fields are checked to be there with
their types; a missing or mistyped field fails.

- listing: a --list --json document (or {"collections": [...]}, shown each
  collection in turn, a collection that failed as "PATH: error"), as --list
  prints it, the summary line with the path given in the document (or
  "PATH" when it names none);
- join: make mode's document as its report: "SOURCE[#N]:\tTAG(unique)..."
  for each member, then "COLLECTION:\tOk."; then a line "source_member N"
  for each member from a collection;
- members: the members of a listing or of make mode's document as --list
  prints them, without the summary (so that a join's report compares with
  the listing of the collection it wrote);
- split: break mode's document: "Font #N: PATH (OUTLINES)" or
  "Font #N: error: REASON", then "written W failed F of M".
"""
import json
import sys

INT = int
STR = str


def need(obj, key, kind):
    if key not in obj:
        sys.exit(f"missing field {key!r} in {obj!r}"[:300])
    value = obj[key]
    if kind is INT and (type(value) is not int or value < 0):
        sys.exit(f"{key!r} is not a count: {value!r}")
    if kind is STR and type(value) is not str:
        sys.exit(f"{key!r} is not a string: {value!r}")
    if kind is bool and type(value) is not bool:
        sys.exit(f"{key!r} is not true or false: {value!r}")
    if kind is list and type(value) is not list:
        sys.exit(f"{key!r} is not a list: {value!r}")
    return value


def version_text(version, outlines):
    shown = {"74727565": "'true'", "4F54544F": "'OTTO'"}.get(version, version)
    return f"{outlines} ({shown})"


def member_lines(member):
    tables = need(member, "tables", list)
    count = len(tables)
    lines = [f"Font #{need(member, 'number', INT)}: "
             f"{version_text(need(member, 'version', STR), need(member, 'outlines', STR))}, "
             f"{count} table" + ("" if count == 1 else "s")]
    for table in tables:
        line = (f"\t{need(table, 'tag', STR)}\toffset {need(table, 'offset', INT)}"
                f"\tlength {need(table, 'length', INT)}\tchecksum {need(table, 'checksum', INT):08X}")
        need(table, "shared", bool)
        first = need(table, "first_member", INT)
        if first != member["number"]:
            line += f"\tshared with font #{first}"
        lines.append(line)
    return lines


def listing_lines(doc, path):
    lines = []
    for member in need(doc, "members", list):
        lines += member_lines(member)
    total = need(doc, "member_count", INT)
    need(doc, "failed", INT)
    listed = len(doc["members"]) + doc["failed"]
    members = f"{total} members" if listed == total else f"{listed} of {total} members"
    lines.append(f"{path}: {members}, {need(doc, 'records', INT)} table records, "
                 f"{need(doc, 'stored', INT)} tables stored, {need(doc, 'table_bytes', INT)} bytes of "
                 f"table data, {need(doc, 'saved_bytes', INT)} bytes saved by sharing")
    return lines


def listing(doc):
    if "collections" not in doc:
        return listing_lines(doc, doc.get("path", "PATH"))
    lines = []
    for one in need(doc, "collections", list):
        path = need(one, "path", STR)
        if "error" in one:
            lines.append(f"{path}: {need(one, 'error', STR)}")
        else:
            lines += listing_lines(one, path)
    return lines


def join(doc):
    if need(doc, "mode", STR) != "join":
        sys.exit(f"mode {doc['mode']!r}")
    lines, extra = [], []
    members = need(doc, "members", list)
    if need(doc, "member_count", INT) != len(members):
        sys.exit("member_count is not the number of members")
    for member in members:
        number = need(member, "number", INT)
        source = need(member, "source", STR)
        if "source_member" not in member:
            sys.exit("missing field 'source_member'")
        from_collection = member["source_member"]
        if from_collection is not None:
            source += f"#{from_collection}"
            extra.append(f"source_member {from_collection}")
        seen = set()
        line = f"{source}:\t"
        for table in need(member, "tables", list):
            key = (need(table, "offset", INT), need(table, "length", INT))
            own = need(table, "first_member", INT) == number and key not in seen
            seen.add(key)
            line += f"{need(table, 'tag', STR)}({'unique' if own else 'shared'})\t"
        lines += [line, ""]
    for key in ("records", "stored", "table_bytes", "saved_bytes"):
        need(doc, key, INT)
    lines += [f"{need(doc, 'collection', STR)}:\tOk.", ""]
    return lines + extra


def split(doc):
    if need(doc, "mode", STR) != "split":
        sys.exit(f"mode {doc['mode']!r}")
    need(doc, "collection", STR)
    lines = []
    written = failed = 0
    for member in need(doc, "members", list):
        number = need(member, "number", INT)
        if "error" in member:
            lines.append(f"Font #{number}: error: {need(member, 'error', STR)}")
            failed += 1
        else:
            lines.append(f"Font #{number}: {need(member, 'path', STR)} ({need(member, 'outlines', STR)})")
            written += 1
    if (need(doc, "written", INT), need(doc, "failed", INT)) != (written, failed):
        sys.exit(f"written {doc['written']}, failed {doc['failed']}: the members say {written}, {failed}")
    lines.append(f"written {written} failed {failed} of {need(doc, 'member_count', INT)}")
    return lines


def main():
    form, path = sys.argv[1], sys.argv[2]
    text = open(path, "rb").read().decode("utf-8")  # strict: valid UTF-8 only
    if not text.endswith("}\n"):
        sys.exit("the document does not end with '}' and a line end")
    doc = json.loads(text)
    if type(doc) is not dict:
        sys.exit("not a JSON object")
    members = lambda doc: [line for m in need(doc, "members", list) for line in member_lines(m)]
    forms = {"listing": listing, "join": join, "split": split, "members": members}
    lines = forms[form](doc)
    sys.stdout.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()
