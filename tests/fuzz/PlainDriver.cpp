// Runs the fuzz target over files and folders of inputs without libFuzzer, so the corpus
// replays with any compiler: torvafuzz_fuzz_replay PATH...
#include "FuzzTarget.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);
    int count = 0;
    auto runFile = [&count] (const std::filesystem::path& path) {
        std::ifstream file (path, std::ios::binary);
        const std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
        ++count;
    };

    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path (argv[i]);
        if (std::filesystem::is_directory (path))
        {
            for (const auto& entry : std::filesystem::directory_iterator (path))
                if (entry.is_regular_file())
                    runFile (entry.path());
        }
        else
            runFile (path);
    }

    std::printf ("replayed %d inputs\n", count);
    return count > 0 ? 0 : 1;
}
