#pragma once

#include <sane/sane.h>

#include <cstddef>

// Text-to-word parsing of option values: a number with an optional unit suffix, and vectors
// of such numbers with bracketed indexes and "-" interpolation. Problems go to standard error.
namespace optionvalue
{
// Parses one scalar at str into *value, saturated to a word's range; returns the rest of the text,
// or null on a unit error or a value that is not a finite number.
const char *parse_scalar(const SANE_Option_Descriptor *opt, const char *str, SANE_Word *value);

// Parses a vector value into vector (zero-filled first, length words); false when a unit or an
// index was not acceptable, in which case the value must not be used.
bool parse_vector(const SANE_Option_Descriptor *opt, const char *str, SANE_Word *vector,
                  size_t length);
} // namespace optionvalue
