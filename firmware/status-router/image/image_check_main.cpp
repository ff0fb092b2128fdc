// status-router-check IMAGE MAP: fails (exit 1) unless the linked image is fit to ship.
#include <cstdio>
#include <string>

#include "image_check.h"
#include "link_map.h"
#include "pe_image.h"

using namespace kivo::status_router;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: status-router-check IMAGE MAP\n");
    return 2;
  }
  std::string error;
  auto file = ReadFile(argv[1], &error);
  // The map is read only once the image has been, so the error still describes the first failure.
  auto map_text = file ? ReadFile(argv[2], &error) : std::nullopt;
  if (!file || !map_text) {
    std::fprintf(stderr, "status-router-check: %s\n", error.c_str());
    return 1;
  }
  // Each step runs only if the one before it succeeded, and an empty result passes down the chain.
  // Testing the last one is therefore enough: when expected holds a value, image and symbols do
  // too, and the dereferences below are valid.
  auto image = ParsePeImage(*file, &error);
  auto symbols = image ? ReadLinkMap(std::string(map_text->begin(), map_text->end()), &error)
                       : std::nullopt;
  auto expected = symbols ? ExpectedRelocations(*symbols, &error) : std::nullopt;
  if (!expected) {
    std::fprintf(stderr, "status-router-check: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const auto problems = CheckImage(*image, *expected);
  for (const std::string& problem : problems) {
    std::fprintf(stderr, "status-router-check: %s: %s\n", argv[1], problem.c_str());
  }
  // Status 1 covers unreadable input and a refused image alike; 2 is kept for wrong usage.
  return problems.empty() ? 0 : 1;
}
