// A driver for the libFuzzer entry point without libFuzzer: feeds it each file named on the command line.
// Built with every build, so the entry point cannot stop compiling unnoticed; it also replays a finding
// under any compiler:   fuzz-ml-replay build-fuzz-ml/findings/crash-…
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        if (!file) {
            std::cerr << "fuzz-ml-replay: cannot read " << argv[i] << "\n";
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
        std::cout << argv[i] << ": " << bytes.size() << " bytes, no finding\n";
    }
    return 0;
}
