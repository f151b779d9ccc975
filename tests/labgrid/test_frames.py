"""Frames of the daemon socket: whole, cut into pieces, several in one
read, damaged, cut off and oversized."""

import struct

import pytest

from lumaport_labgrid.frame_reader import (FrameReader, MalformedFrame, OversizedFrame,
                                           encode_frame)

HELLO_BYTES = bytes.fromhex("0000001D7B2270726F746F636F6C223A312C2274797065223A2268656C6C6F227D")


def frame(body):
    return struct.pack(">I", len(body)) + body


def test_the_front_ends_hello_goes_out_as_the_page_shows_it():
    assert encode_frame({"protocol": 1, "type": "hello"}) == HELLO_BYTES


def test_a_frame_cut_into_single_bytes_is_read_once_whole():
    reader = FrameReader()
    read = []
    for byte in HELLO_BYTES:
        read += reader.feed(bytes([byte]))
    assert read == [{"protocol": 1, "type": "hello"}]


def test_several_frames_in_one_read_come_in_order_and_a_cut_off_one_waits():
    data = frame(b'{"type":"a"}') + frame(b' {"type":"b"} \n') + frame(b'{"type":"c"}')[:-3]
    reader = FrameReader()
    assert reader.feed(data) == [{"type": "a"}, {"type": "b"}]
    assert reader.feed(b'"c"}'[-3:]) == [{"type": "c"}]


def test_a_header_alone_is_kept_until_the_body_comes():
    reader = FrameReader()
    assert reader.feed(b"\x00\x00") == []
    assert reader.feed(b"\x00\x0c") == []
    assert reader.feed(b'{"type":"a"}') == [{"type": "a"}]


@pytest.mark.parametrize("body", [
    b'{"type":"a"} x',            # trailing bytes
    b'{"type":"a"}{"type":"b"}',  # two objects
    b'{"type":"a" /* c */}',      # a comment
    b'{"type":"\xff"}',           # invalid UTF-8
    b'{"type":"\xc3"}',           # a cut UTF-8 sequence
    b'["type"]',                  # not an object
    b'"hello"',
    b'{"kind":"hello"}',          # no type
    b'{"type":1}',                # type not a string
    b'{"type":null}',
    b'{"type":"a","level":NaN}',  # not JSON
    b'{"type":"a","level":Infinity}',
    b'{"type":"a","type":"b"}',   # a name twice
    b'{"type":"a"',               # cut off inside
    b'\x00',
])
def test_a_damaged_body_breaks_the_stream_and_keeps_what_came_before(body):
    reader = FrameReader()
    with pytest.raises(MalformedFrame) as raised:
        reader.feed(frame(b'{"type":"before"}') + frame(body) + frame(b'{"type":"after"}'))
    assert raised.value.delivered == [{"type": "before"}]
    with pytest.raises(MalformedFrame):
        reader.feed(frame(b'{"type":"later"}'))
    reader.reset()
    assert reader.feed(frame(b'{"type":"later"}')) == [{"type": "later"}]


def test_a_length_of_zero_is_malformed():
    with pytest.raises(MalformedFrame):
        FrameReader().feed(b"\x00\x00\x00\x00")


def test_the_largest_body_is_read_and_one_byte_more_is_refused_on_its_header():
    body = b'{"type":"a","text":"' + b"x" * ((1 << 20) - 22) + b'"}'
    assert len(body) == 1 << 20
    assert FrameReader().feed(frame(body)) == [{"type": "a", "text": "x" * ((1 << 20) - 22)}]
    with pytest.raises(OversizedFrame):
        FrameReader().feed(struct.pack(">I", (1 << 20) + 1))
    with pytest.raises(OversizedFrame):
        FrameReader().feed(b"\xff\xff\xff\xff")


def test_text_goes_out_as_utf8_without_escapes():
    assert encode_frame({"type": "a", "text": "é"}) == frame('{"type":"a","text":"é"}'.encode())
