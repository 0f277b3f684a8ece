#!/usr/bin/python3
"""Checks bills of materials (CycloneDX 1.5, JSON) against the format's
published schema kept beside this file (schema/), with Debian's
python3-jsonschema (draft 7, which the schema is written in).

    tools/sbom/validate.py <bill.cdx.json>...

Prints each bill's errors and exits 1 when one has any."""

import json
import sys
import warnings
from pathlib import Path

import jsonschema

SCHEMA = Path(__file__).resolve().parent / "schema"
MAIN = "bom-1.5.SNAPSHOT.schema.json"


def validator():
    """A draft-7 validator of the main schema that finds the other schema
    files here, by their $id and by their name beside the main one's $id."""
    schemas = {path.name: json.loads(path.read_text()) for path in SCHEMA.glob("*.schema.json")}
    main = schemas[MAIN]
    base = main["$id"].rsplit("/", 1)[0]
    store = {}
    for name, schema in schemas.items():
        store[schema["$id"]] = schema
        store[f"{base}/{name}"] = schema
    with warnings.catch_warnings():
        # Newer versions of jsonschema would have a referencing registry.
        warnings.simplefilter("ignore", DeprecationWarning)
        resolver = jsonschema.RefResolver.from_schema(main, store=store)
    return jsonschema.Draft7Validator(main, resolver=resolver, format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)


def errors(document):
    """The schema's complaints about a bill, as lines."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return [f"{'/'.join(str(p) for p in error.absolute_path) or '(top)'}: {error.message}"
                for error in sorted(validator().iter_errors(document), key=lambda e: list(map(str, e.absolute_path)))]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    status = 0
    for name in sys.argv[1:]:
        found = errors(json.loads(Path(name).read_text()))
        for line in found:
            print(f"{name}: {line}", file=sys.stderr)
        print(f"{name}: {'valid' if not found else 'INVALID'} CycloneDX 1.5")
        status |= bool(found)
    return status


if __name__ == "__main__":
    sys.exit(main())
