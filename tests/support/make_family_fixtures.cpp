// Writes one small model document of every family into the given directory as NAME.json
// (for the tool tests and as fuzzing seeds).
#include "support/model_fixtures.h"

#include <fstream>
#include <iostream>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make-family-fixtures DIR\n";
        return 2;
    }
    for (const auto& [name, document] : fixtures::family_documents())
    {
        const std::string path = std::string (argv[1]) + "/" + name + ".json";
        std::ofstream out (path);
        out << document.dump();
        if (! out)
        {
            std::cerr << "make-family-fixtures: cannot write " << path << "\n";
            return 1;
        }
    }
    return 0;
}
