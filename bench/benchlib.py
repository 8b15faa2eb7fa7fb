"""Helpers shared by bench/compare and bench/fixtures/capture.py."""
import pathlib
import tomllib
import urllib.parse

BENCH = pathlib.Path(__file__).resolve().parent
ROOT = BENCH.parent
SCHEMA = ROOT / "host" / "schema" / "quillwork-schema.toml"


def sentences():
    """French sentences with a few mistakes each, one per line."""
    lines = (BENCH / "fixtures" / "sentences.txt").read_text(encoding="utf-8").splitlines()
    return [line for line in lines if line.strip()]


def options_json():
    """The options JSON the component sends with the schema defaults: the 35
    switches in schema order, then html, latex and md off, without spaces."""
    schema = tomllib.loads(SCHEMA.read_text(encoding="utf-8"))
    options = schema["org.quillwork.Office.Linguistic"]["GrammarChecking"]["Grammalecte"]["Options"]
    parts = [f'"{name}":{"true" if entry["default"] else "false"}' for name, entry in options.items()]
    parts += ['"html":false', '"latex":false', '"md":false']
    return "{" + ",".join(parts) + "}"


def encode(text):
    """UTF-8, then every byte outside A-Z a-z 0-9 - . _ ~ as %XX."""
    return urllib.parse.quote(text, safe="", encoding="utf-8")


def request_body(text):
    return ("text=" + encode(text) + "&options=" + encode(options_json())).encode("ascii")
