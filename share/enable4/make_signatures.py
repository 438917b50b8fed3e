#!/usr/bin/env python3
"""Writes the byte signature of Enable Word Processor 4.x documents in the
two forms format registries take: DROID's signature file (which Siegfried's
roy builds from) and the JSON of a PRONOM submission.

    share/enable4/make_signatures.py [FOLDER]   (default: beside this file)

What the module takes by the header alone: bytes 3-4 hold the text start, a
little-endian u16 the reader takes as signed 16-bit, which must lie past the
11 header bytes (11 to 0x7FFF); bytes 6 to 10 are all zero. A byte sequence
reads no offset from the file, so the records at the text start, which the
identification walks, are not tested. What it can still test is the file's
size against the text start: the identification takes a file that ends
before its text start as a cut document only when that text start is 1 KiB
or less; past that, the file holds a byte at the text start. So the text
starts are split by ranges, and a range past 1 KiB asks for a byte at its
lowest text start.
"""
import json
import os
import sys

# (low byte of the text start, as a byte class; high byte; the offset of a
# byte the file must hold, or None), in the order of the text start.
RANGES = [
    ("[0B:FF]", "00", None),  # 11 to 255
    (None, "[01:03]", None),  # 256 to 1023
    ("00", "04", None),  # 1024: a cut before it is still a cut document
    ("[01:FF]", "04", 1025),
    (None, "[05:07]", 0x0500),
    (None, "[08:0F]", 0x0800),
    (None, "[10:1F]", 0x1000),
    (None, "[20:3F]", 0x2000),
    (None, "[40:7F]", 0x4000),
]

NAME = "Enable Word Processor 4.x document"
VERSION = "4.x"
MIME = "application/x-enable-wp4"
EXTENSION = "ewp"
PUID = "x-en4/1"  # no PRONOM identifier yet: a local one until one is given
ZEROS = "0000000000"  # bytes 6 to 10
HEADER_END = 11


def pronom_expression(low, high, holds):
    """The signature in PRONOM's own syntax, from byte 3 (low) or 4."""
    text = (low or "") + high + "??" + ZEROS
    if holds is not None:
        text += "{%d}[00:FF]" % (holds - HEADER_END)
    return text


def droid_xml():
    sigs = []
    for i, (low, high, holds) in enumerate(RANGES, 1):
        # The literal five zero bytes anchor the sequence; the text start's
        # bytes are a fragment to its left, past byte 5; the byte the file
        # must hold a fragment to its right.
        left = (low or "") + high
        start = 3 if low else 4
        right = ""
        if holds is not None:
            right = ('\n                    <RightFragment MaxOffset="%d" MinOffset="%d" Position="1">[00:FF]</RightFragment>'
                     % (holds - HEADER_END, holds - HEADER_END))
        sigs.append(f"""        <InternalSignature ID="{i}" Specificity="Specific">
            <ByteSequence Reference="BOFoffset">
                <SubSequence MinFragLength="0" Position="1"
                    SubSeqMaxOffset="{start}" SubSeqMinOffset="{start}">
                    <Sequence>{ZEROS}</Sequence>
                    <DefaultShift>6</DefaultShift>
                    <Shift Byte="00">1</Shift>
                    <LeftFragment MaxOffset="1" MinOffset="1" Position="1">{left}</LeftFragment>{right}
                </SubSequence>
            </ByteSequence>
        </InternalSignature>""")
    ids = "\n".join(f"            <InternalSignatureID>{i}</InternalSignatureID>" for i in range(1, len(RANGES) + 1))
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- Written by share/enable4/make_signatures.py: change it there. -->
<FFSignatureFile DateCreated="2027-01-05T00:00:00" Version="1" xmlns="http://www.nationalarchives.gov.uk/pronom/SignatureFile">
    <InternalSignatureCollection>
{chr(10).join(sigs)}
    </InternalSignatureCollection>
    <FileFormatCollection>
        <FileFormat ID="1" MIMEType="{MIME}"
            Name="{NAME}" PUID="{PUID}" Version="{VERSION}">
{ids}
            <Extension>{EXTENSION}</Extension>
        </FileFormat>
    </FileFormatCollection>
</FFSignatureFile>
"""


def submission_json():
    signatures = []
    for low, high, holds in RANGES:
        signatures.append({
            "name": "text start %s%s" % (high, ("" if low is None else ", low byte " + low)),
            "byteSequences": [{
                "position": "Absolute from BOF",
                "offset": 3 if low else 4,
                "maxOffset": 3 if low else 4,
                "sequence": pronom_expression(low, high, holds),
                "endianness": "Little-endian",
            }],
        })
    return json.dumps({
        "formatName": NAME,
        "version": VERSION,
        "formatIdentifiers": [{"type": "MIME", "value": MIME}],
        "extensions": [EXTENSION],
        "byteOrder": "Little-endian",
        "formatTypes": ["Word Processor"],
        "description": ("A document of the word processor of the Enable 4.x office suite: an 11-byte header "
                        "whose bytes 3-4 give the file offset of the first record (the text start) and whose "
                        "bytes 6 to 10 are zero, then records of a u16 length, a flags byte and a kind byte, "
                        "to an end-of-text record of length 0xFFFF."),
        "internalSignatures": signatures,
    }, indent=2) + "\n"


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, text in (("droid-signature.xml", droid_xml()), ("pronom-submission.json", submission_json())):
        path = os.path.join(folder, name)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
