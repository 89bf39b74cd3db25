// Texts built as str.join and slicing build them (interpreter/
// text_building.hpp, with its switch of interpreter/switches.h).
#pragma once
#include "interpreter/text_building.hpp"
