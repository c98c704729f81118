// libFuzzer target: percent-decoding of the destination header, and the path
// comparison of the grants, on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "grants.h"
#include "percent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto decoded = trazalia::host::percentDecode(text);
  if (decoded && !trazalia::host::isValidUtf8(*decoded)) std::abort();
  if (decoded && decoded->size() > text.size()) std::abort();
  trazalia::host::Grants grants;
  grants.add({text});
  auto again = grants.take(text);
  bool climbs = false;
  for (const auto& part : trazalia::host::pathComponents(text)) climbs = climbs || part == "..";
  if (again.has_value() == climbs) std::abort();  // granted paths come back, climbing ones never
  return 0;
}
