#pragma once

// The Access reader's own account of its memory. It runs under an address-space limit, and libmdb does
// not say alike on every version when an allocation fails there (some abort, some go on with a part of
// the file and report it unreadable). So the reader program defines malloc and its kin itself, passing
// each request on to the C library and noting every one refused. Only the reader program links this.
namespace records::allocations {

// Whether any allocation of this process was refused since it started.
bool failed();

// From now on a crash or abort after a refused allocation (glib aborts on one, libmdb may use a null
// pointer) ends the process with `status` instead of the signal.
void exitOnFailure(int status);

} // namespace records::allocations
