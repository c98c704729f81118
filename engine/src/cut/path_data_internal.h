// Number reading shared by the path-data tokenizer and the element attributes.
#pragma once

#include <string_view>

namespace trazalia::cut {

// Value of one SVG number token; +/-infinity when it overflows, 0 when it
// underflows.
double parseNumber(std::string_view token);

// The number at the start of an attribute value (after white space), or NaN
// when the value does not start with one.
double parseLeadingNumber(std::string_view text);

}  // namespace trazalia::cut
