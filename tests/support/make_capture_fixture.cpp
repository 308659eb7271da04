// Writes a capture-shaped model document with random weights to the given path.
#include "model_fixtures.h"

#include <fstream>
#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make-capture-fixture OUT.json\n";
        return 2;
    }
    std::ofstream out (argv[1]);
    out << fixtures::capture_document (1).dump();
    if (! out)
    {
        std::cerr << "make-capture-fixture: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
