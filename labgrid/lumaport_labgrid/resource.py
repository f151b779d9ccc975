"""A USB port that a lumaport server shares, as labgrid describes it."""

import attr
from labgrid.factory import target_factory
from labgrid.resource import Resource


@target_factory.reg_resource
@attr.s(eq=False)
class LumaportRemotePort(Resource):
    """The port `busid` (the server's name of it, such as 1-1.2) of the
    server `host`, shared on TCP port `port`; `password` and `encrypt` say
    whether the share asks a password or encrypts."""

    host = attr.ib(validator=attr.validators.instance_of(str))
    port = attr.ib(converter=int)
    busid = attr.ib(validator=attr.validators.instance_of(str))
    nick = attr.ib(default="", validator=attr.validators.instance_of(str))
    password = attr.ib(default=False, validator=attr.validators.instance_of(bool))
    encrypt = attr.ib(default=False, validator=attr.validators.instance_of(bool))
