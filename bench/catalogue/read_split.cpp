// The reference for the whole `list` process: read the plain database files once with the
// standard library, split every line at "=" and ",", and count the fields. No Qt.
//   read_split FILE...

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    std::size_t fields = 0;
    std::size_t lines = 0;
    std::string line;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        while (std::getline(in, line)) {
            ++lines;
            std::size_t from = 0;
            for (;;) {
                const std::size_t at = line.find_first_of("=,", from);
                ++fields;
                if (at == std::string::npos)
                    break;
                from = at + 1;
            }
        }
    }
    std::printf("%zu lines, %zu fields\n", lines, fields);
    return fields == 0;
}
