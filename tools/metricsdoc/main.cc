// metricsdoc: prints the metrics reference generated from the exporter's descriptors.
//
//   metricsdoc                 the markdown reference (docs/metrics.md) on standard output
//   metricsdoc --names         every family name the exporter serves, one per line
//   metricsdoc --check FILE    exit 0 when FILE equals the reference, else 1 with a hint
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/metricsdoc/metrics_doc.h"

namespace {

int Usage() {
  std::cerr << "usage: metricsdoc [--names | --check FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using moltrix::metricsdoc::FamilyNames;
  using moltrix::metricsdoc::RenderMarkdown;

  if (argc == 2 && std::string_view(argv[1]) == "--names") {
    for (const std::string& name : FamilyNames()) std::cout << name << '\n';
    return 0;
  }
  if (argc != 1 && !(argc == 3 && std::string_view(argv[1]) == "--check")) return Usage();

  moltrix::Result<std::string> doc = RenderMarkdown();
  if (!doc.ok()) {
    std::cerr << "metricsdoc: " << doc.status().message() << '\n';
    return 1;
  }
  if (argc == 1) {
    std::cout << doc.value();
    return std::cout.good() ? 0 : 1;
  }

  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "metricsdoc: cannot read " << argv[2] << '\n';
    return 1;
  }
  std::ostringstream current;
  current << in.rdbuf();
  if (current.str() != doc.value()) {
    std::cerr << argv[2] << " is out of date with the exporter's descriptors;"
              << " regenerate it with: metricsdoc > " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
