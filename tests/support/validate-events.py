#!/usr/bin/python3
"""Checks ostrelin-cli's JSON event lines against a JSON Schema (docs/events.schema.json).

    validate-events.py SCHEMA < events

Reads one event per line on standard input and writes one verdict per line as soon as
it has it: "ok", or "invalid: WHERE: WHAT" with the validator's reason. The exit status
is 1 when a line was invalid, 2 when the validator cannot run. The tests keep one of it
running per test process and feed it every JSON line they read.
"""
import json
import sys

try:
    import jsonschema
    from jsonschema.exceptions import best_match
except ImportError as e:
    print(f"validate-events.py: cannot import jsonschema ({e}); install python3-jsonschema", file=sys.stderr)
    sys.exit(2)


def verdict(validator, line):
    try:
        event = json.loads(line)
    except ValueError as e:
        return f"invalid: not JSON: {e}"
    error = best_match(validator.iter_errors(event))
    if error is None:
        return "ok"
    where = "/".join(str(p) for p in error.absolute_path) or "(the event)"
    return f"invalid: {where}: {error.message}".replace("\n", " ")


def main():
    if len(sys.argv) != 2:
        print("usage: validate-events.py SCHEMA < events", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
    except (OSError, ValueError, jsonschema.SchemaError) as e:
        print(f"validate-events.py: {sys.argv[1]}: {e}", file=sys.stderr)
        return 2
    validator = jsonschema.Draft202012Validator(schema)
    status = 0
    for line in sys.stdin:
        answer = verdict(validator, line.rstrip("\n"))
        status = status if answer == "ok" else 1
        print(answer, flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
