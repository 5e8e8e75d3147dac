"""Exception classes raised by the _tarvex extension module."""


class ParseError(Exception):
    """Text that is not valid UTF-8."""


class XmlError(Exception):
    """Malformed XML input (raised by the package's XML adapter)."""


class PlanError(Exception):
    """A bad type spec, or a value that does not parse as its declared type."""


class MergeError(Exception):
    """Batches or schemas that cannot be merged, a frozen-schema miss among them."""


class ParserError(Exception):
    """A failure inside a parser or its observer."""
