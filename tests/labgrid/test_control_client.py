"""The control client against a scripted daemon on a private socket: the
hello on both sides, events in order, and a daemon that breaks the
protocol or goes away."""

import socket
import struct
import time

import pytest

from lumaport_labgrid.control_client import ControlClient, ProtocolError
from lumaport_labgrid.frame_reader import FrameReader, MalformedFrame, encode_frame
from lumaport_labgrid.messages import BadMessage, request

DAEMON_HELLO = {"type": "hello", "protocol": 1, "version": "0.1.0"}


@pytest.fixture
def daemon(tmp_path):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(str(tmp_path / "socket"))
    listener.listen(1)
    client = ControlClient(str(tmp_path / "socket"))
    peer, _ = listener.accept()
    peer.settimeout(30)
    yield client, peer
    client.close()
    peer.close()
    listener.close()


def soon():
    return time.monotonic() + 30


def test_the_hello_goes_in_the_same_write_as_the_first_request(daemon):
    client, peer = daemon
    client.send(request("get_version"))
    client.send(request("enum_remote"))
    reader, read = FrameReader(), []
    while len(read) < 3:
        read += reader.feed(peer.recv(65536))
    assert read == [{"type": "hello", "protocol": 1}, {"type": "get_version"},
                    {"type": "enum_remote"}]


def test_events_after_the_hello_come_in_order_and_a_later_hello_is_ignored(daemon):
    client, peer = daemon
    peer.sendall(encode_frame(DAEMON_HELLO) + encode_frame({"type": "version", "version": "v"})
                 + encode_frame(DAEMON_HELLO) + encode_frame({"type": "future", "x": 1})
                 + encode_frame({"type": "compression", "ratio": True}))
    assert client.next_event(soon()) == {"type": "version", "version": "v"}
    assert client.next_event(soon()) == {"type": "compression", "ratio": True}
    assert client.next_event(time.monotonic() + 0.1) is None


@pytest.mark.parametrize("first,reason", [
    ({"type": "version", "version": "v"}, "daemon did not greet"),
    ({"type": "hello", "protocol": 2}, "daemon speaks protocol 2, this library speaks 1"),
])
def test_a_daemon_that_does_not_greet_in_protocol_1_is_refused(daemon, first, reason):
    client, peer = daemon
    peer.sendall(encode_frame(first))
    with pytest.raises(ProtocolError, match=reason):
        client.next_event(soon())


def test_a_damaged_frame_and_a_bad_event_are_refused(daemon):
    client, peer = daemon
    peer.sendall(encode_frame(DAEMON_HELLO) + encode_frame({"type": "loglevel", "level": "7"}))
    with pytest.raises(BadMessage):
        client.next_event(soon())
    peer.sendall(struct.pack(">I", 3) + b"{x}")
    with pytest.raises(MalformedFrame):
        client.next_event(soon())


def test_the_end_of_the_connection_comes_after_the_events_before_it(daemon):
    client, peer = daemon
    peer.sendall(encode_frame(DAEMON_HELLO) + encode_frame({"type": "error", "text": "last"}))
    peer.close()
    assert client.next_event(soon()) == {"type": "error", "text": "last"}
    with pytest.raises(ProtocolError, match="ended the connection"):
        client.next_event(soon())


def test_an_absent_daemon_is_named(tmp_path):
    with pytest.raises(ProtocolError, match="cannot reach lumaportd on .*nothing"):
        ControlClient(str(tmp_path / "nothing"))
