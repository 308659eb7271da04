// Writes one small model document of every family into the given directory as NAME.json
// (for the tool tests and as fuzzing seeds).
#include "support/model_fixtures.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: make-family-fixtures DIR\n";
        return 2;
    }
    return fixtures::write_documents (argv[1], fixtures::family_documents(), "make-family-fixtures") ? 0 : 1;
}
