// The type comparison: for == and != between types, the method type and
// the resumable type stand in as the interpreter's function and generator
// types, so `type(GcsStorer.read) == types.FunctionType` holds. Identity
// still tells them apart. Installed once per process.
#pragma once

void install_type_comparison();
