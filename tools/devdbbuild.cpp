// Builds a device database file from chip lists:
//     qel_devdbbuild -o OUTPUT LIST...
// The records follow the lists in order, after the header record with the fuse-name table.
#include <cstring>
#include <iostream>

#include "tools/chiplist.h"

int main(int argc, char** argv) {
    std::string output;
    std::vector<std::string> lists;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else
            lists.push_back(argv[i]);
    }
    if (output.empty() || lists.empty()) {
        std::cerr << "usage: qel_devdbbuild -o OUTPUT LIST...\n";
        return 2;
    }
    try {
        qel::DeviceDatabaseWriter writer;
        for (const auto& l : lists) qel::AddChipList(qel::ReadChipList(l), writer);
        writer.WriteFile(output);
        std::cout << output << ": " << writer.RecordCountWithHeader() << " records, "
                  << writer.FuseNameList().size() << " fuse names (" << writer.FuseNameTableBytes() << " of "
                  << qel::kFuseNameTableCapacity << " bytes)\n";
    } catch (const std::exception& e) {
        std::cerr << "qel_devdbbuild: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
