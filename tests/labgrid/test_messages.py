"""Every request and event of the daemon socket, as the page shows them,
and the events the page calls bad."""

import json

import pytest

from lumaport_labgrid.messages import BadMessage, checked_event, request

REMOTE = {"remote": True, "port": 3240, "host": "192.168.1.20", "reverse_host": "",
          "devname": "", "hub": "usb1", "usbport": "port1.2", "nick": "", "name": "",
          "shared_with": "", "auth": False, "enc": False, "comp": False}
LOCAL = {"remote": False, "port": 3240, "host": "", "reverse_host": "", "devname": "1-1.2",
         "hub": "", "usbport": "", "nick": "office", "name": "", "shared_with": "",
         "auth": True, "enc": False, "comp": True}

REQUESTS = [
    (("enum_local", {}), '{"type":"enum_local"}'),
    (("enum_shared", {}), '{"type":"enum_shared"}'),
    (("enum_remote", {}), '{"type":"enum_remote"}'),
    (("find_servers", {}), '{"type":"find_servers"}'),
    (("find_server_devices", {"host": "192.168.1.20"}),
     '{"type":"find_server_devices","host":"192.168.1.20"}'),
    (("share", {"device": dict(LOCAL, password="secret")}),
     json.dumps({"type": "share", "device": dict(LOCAL, password="secret")})),
    (("unshare", {"device": LOCAL}), json.dumps({"type": "unshare", "device": LOCAL})),
    (("unshare_all", {}), '{"type":"unshare_all"}'),
    (("disconnect_client", {"device": LOCAL}),
     json.dumps({"type": "disconnect_client", "device": LOCAL})),
    (("remote_add", {"device": REMOTE}), json.dumps({"type": "remote_add", "device": REMOTE})),
    # Only share and remote_connect carry a password.
    (("remote_delete", {"device": dict(REMOTE, password="x")}),
     json.dumps({"type": "remote_delete", "device": REMOTE})),
    (("remote_connect", {"flag": True, "device": REMOTE}),
     json.dumps({"type": "remote_connect", "flag": True, "device": REMOTE})),
    (("remote_connect", {"flag": False, "device": dict(REMOTE, auth=True, password="pw")}),
     json.dumps({"type": "remote_connect", "flag": False,
                 "device": dict(REMOTE, auth=True, password="pw")})),
    (("remote_disconnect", {"device": REMOTE}),
     json.dumps({"type": "remote_disconnect", "device": REMOTE})),
    (("get_loglevel", {}), '{"type":"get_loglevel"}'),
    (("set_loglevel", {"level": 7}), '{"type":"set_loglevel","level":7}'),
    (("get_version", {}), '{"type":"get_version"}'),
    (("get_compression", {}), '{"type":"get_compression"}'),
    (("set_compression", {"ratio": True}), '{"type":"set_compression","ratio":true}'),
    (("reload", {}), '{"type":"reload"}'),
    (("stop", {}), '{"type":"stop"}'),
    (("save", {}), '{"type":"save"}'),
]


@pytest.mark.parametrize("arguments,expected", REQUESTS)
def test_each_request_holds_the_members_the_page_lists(arguments, expected):
    kind, members = arguments
    assert request(kind, **members) == json.loads(expected)


def test_a_device_goes_out_with_every_member_but_usbip_and_password():
    sparse = {"remote": True, "port": 3240, "host": "192.168.1.20"}
    assert request("remote_add", device=sparse)["device"] == dict(
        REMOTE, hub="", usbport="")


EVENTS = [
    '{"type":"error","text":"TCP port 3240 is in use"}',
    '{"type":"message","text":"hi","flag":true}',
    '{"type":"version","version":"lumaportd 0.1.0"}',
    '{"type":"loglevel","level":7}',
    '{"type":"loglevel","level":-2147483648}',
    '{"type":"loglevel","level":2147483647}',
    '{"type":"local_enumerated"}',
    '{"type":"shared_enumerated"}',
    '{"type":"remote_enumerated"}',
    '{"type":"server_found","host":"192.168.1.20"}',
    json.dumps({"type": "server_device", "device": REMOTE}),
    '{"type":"server_enumerated","host":"192.168.1.20"}',
    '{"type":"local_info","devname":"1-1.2","info":{"vendor_id":1133,"product_id":50475,'
    '"bcd_device":4609,"product":"Receiver","manufacturer":"Maker","serial":""}}',
    '{"type":"local_info","devname":"1-1.2","info":{}}',
    '{"type":"local_plug","devname":"1-1","ports":4,"name":"USB hub","flag":true}',
    json.dumps({"type": "local_share", "flag": True, "device": dict(LOCAL, name="Receiver")}),
    json.dumps({"type": "local_client", "flag": False, "device": LOCAL}),
] + [json.dumps({"type": "remote_state", "state": state, "device": REMOTE})
     for state in ("connecting", "connected", "reconnecting", "disconnecting", "disconnected")] + [
    json.dumps({"type": "remote_deleted", "device": REMOTE}),
    '{"type":"compression","ratio":false}',
]


@pytest.mark.parametrize("text", EVENTS)
def test_each_event_of_the_page_is_read(text):
    assert checked_event(json.loads(text)) == json.loads(text)


def test_missing_device_members_read_as_empty_and_false():
    event = checked_event({"type": "remote_deleted",
                           "device": {"remote": True, "port": 1, "host": "h"}})
    assert event["device"] == dict(REMOTE, port=1, host="h", hub="", usbport="")


def test_an_unknown_type_is_skipped():
    assert checked_event({"type": "later_event", "level": "any"}) is None


BAD_EVENTS = [
    {"type": "error"},
    {"type": "error", "text": 1},
    {"type": "message", "text": "t", "flag": 1},      # a number is no bool
    {"type": "loglevel", "level": True},              # a bool is no integer
    {"type": "loglevel", "level": 7.0},               # a fraction
    {"type": "loglevel", "level": "7"},
    {"type": "loglevel", "level": 2147483648},
    {"type": "loglevel", "level": -2147483649},
    {"type": "local_plug", "devname": "1-1", "ports": 4, "name": "hub"},
    {"type": "local_info", "devname": "1-1", "info": {"vendor_id": 65536}},
    {"type": "local_info", "devname": "1-1", "info": {"serial": 5}},
    {"type": "local_info", "devname": "1-1", "info": []},
    {"type": "remote_state", "state": "connected"},
    {"type": "remote_state", "state": "sleeping", "device": REMOTE},
    {"type": "remote_state", "state": "connected", "device": dict(REMOTE, host="")},
    {"type": "remote_state", "state": "connected", "device": dict(REMOTE, port=0)},
    {"type": "remote_state", "state": "connected", "device": dict(REMOTE, port=65536)},
    {"type": "remote_state", "state": "connected", "device": dict(REMOTE, port="3240")},
    {"type": "remote_state", "state": "connected", "device": dict(REMOTE, auth=0)},
    {"type": "remote_state", "state": "connected", "device": dict(REMOTE, nick=None)},
    {"type": "remote_state", "state": "connected", "device": dict(REMOTE, password="x")},
    {"type": "remote_state", "state": "connected", "device": {"port": 3240, "host": "h"}},
    {"type": "local_share", "flag": True, "device": dict(LOCAL, devname="1-1/../x")},
    {"type": "local_share", "flag": True, "device": dict(LOCAL, devname="")},
    {"type": "local_share", "flag": True, "device": []},
    {"type": "compression"},
]


@pytest.mark.parametrize("message", BAD_EVENTS)
def test_a_known_event_that_breaks_its_rules_is_bad(message):
    with pytest.raises(BadMessage):
        checked_event(message)
