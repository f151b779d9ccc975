"""How the plugin names a remote port: its device object and the start of
its device text, which the daemon's reasons hold."""

import pytest

from lumaport_labgrid.device import InvalidDevice, hub_and_port, port_text, remote_device


@pytest.mark.parametrize("host,port,busid,text", [
    ("192.0.2.7", 3240, "1-1.2", "remote:192.0.2.7:3240/usb1/port1.2"),
    ("fe80::1", 7300, "2-1", "remote:[fe80::1]:7300/usb2/port1"),
    ("lab board", 1, "1-10.3.4", "remote:lab%20board:1/usb1/port10.3.4"),
    ("h%,/é", 65535, "3-2", "remote:h%25%2C%2F%C3%A9:65535/usb3/port2"),
])
def test_a_port_is_named_as_its_device_text_names_it(host, port, busid, text):
    hub, usbport = hub_and_port(busid)
    assert port_text(remote_device(host, port, hub, usbport)) == text


@pytest.mark.parametrize("busid", ["", "1", "1-", "-1", "1-1.", "1-1/../x", "a-1", "1-1.2 "])
def test_a_bus_id_must_look_like_the_kernels(busid):
    with pytest.raises(InvalidDevice):
        hub_and_port(busid)


def test_a_remote_device_needs_a_host_and_a_port_in_range():
    with pytest.raises(InvalidDevice):
        remote_device("", 3240, "usb1", "port1")
    with pytest.raises(InvalidDevice):
        remote_device("h", 65536, "usb1", "port1")
