// Test helper: reads lines of hex-encoded input from stdin and prints the 32-byte BLAKE3 digest of each, in hex.
#include "harness/blake3.hpp"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string bytes;
        for (size_t i = 0; i + 1 < line.size(); i += 2) bytes.push_back(char(std::stoi(line.substr(i, 2), nullptr, 16)));
        auto d = kelvo_harness::blake3::hash<32>(bytes);
        for (uint8_t b : d) std::printf("%02x", b);
        std::printf("\n");
    }
}
