// The exception being raised and the one being handled, as a method's
// steps and a resumable object's see them (the interpreter's keeping of
// both differs by version: interpreter/pending_exception.hpp,
// interpreter/handled_exception.hpp).
#pragma once
#include "interpreter/handled_exception.hpp"
#include "interpreter/pending_exception.hpp"
