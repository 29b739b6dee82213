"""What the package raises and warns. Every refusal is a :class:`HarmexError`; each kind also
derives from the built-in exception that fits, so that ``except OSError`` or
``except ValueError`` catches it as well."""

import errno
import os
from contextlib import contextmanager

from . import _core

#: Base of every refusal; its message is the line the command-line programs print.
HarmexError = _core.HarmexError
HarmexError.__module__ = "harmex"
HarmexError.__doc__ = "A refusal of harmex, with the message the command-line programs print."


class HarmexValueError(HarmexError, ValueError):
    """A bad argument, or a file whose content harmex refuses (a bad sample, a wrong size)."""


class HarmexFileNotFoundError(HarmexError, FileNotFoundError):
    """A file, or the folder of an output, that does not exist."""


class HarmexOSError(HarmexError, OSError):
    """A file that exists but cannot be read or written (a folder, no permission, a full
    disk)."""


class HarmexMemoryError(HarmexError, MemoryError):
    """Memory the analysis needs cannot be had."""


class HarmexWarning(UserWarning):
    """A note about the input that may make the results differ from what was meant."""


for _kind in (HarmexValueError, HarmexFileNotFoundError, HarmexOSError, HarmexMemoryError,
              HarmexWarning):
    _kind.__module__ = "harmex"


def file_error(message, path, for_writing=False):
    """The refusal of a file: not found when it (or, for an output, its folder) does not exist,
    an OSError of its own when it exists but cannot be used, else a refusal of its content."""
    where = os.path.dirname(os.path.abspath(path)) if for_writing else path
    if not os.path.exists(where):
        error = HarmexFileNotFoundError(message)
        error.errno = errno.ENOENT
    elif os.path.isdir(path):
        error = HarmexOSError(message)
        error.errno = errno.EISDIR
    elif for_writing or not os.access(path, os.R_OK):
        error = HarmexOSError(message)
    else:
        error = HarmexValueError(message)
    return error


@contextmanager
def refusals(as_error=HarmexError, memory_message=None):
    """Raises what the core refuses as as_error (a function of the message giving the
    exception, or an exception class) and memory that cannot be had as HarmexMemoryError with
    memory_message (a function of nothing giving the message)."""
    try:
        yield
    except HarmexError as refused:
        if type(refused) is not HarmexError:
            raise
        raise as_error(str(refused)) from None
    except MemoryError as short:
        if isinstance(short, HarmexError) or memory_message is None:
            raise
        raise HarmexMemoryError(memory_message()) from None
