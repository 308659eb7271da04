// Writes a capture-shaped model document with random weights to the given path, or with
// --general-wavenet a two-array general WaveNet document.
#include "model_fixtures.h"

#include <fstream>
#include <iostream>
#include <string>

int main (int argc, char** argv)
{
    const bool general = argc == 3 && std::string (argv[2]) == "--general-wavenet";
    if (argc != 2 && ! general)
    {
        std::cerr << "usage: make-capture-fixture OUT.json [--general-wavenet]\n";
        return 2;
    }
    std::ofstream out (argv[1]);
    out << (general ? fixtures::general_wavenet_document (1) : fixtures::capture_document (1)).dump();
    if (! out)
    {
        std::cerr << "make-capture-fixture: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
