#pragma once
// Fuzz entry of the frame receiver: the bytes arrive on a pseudo-terminal and RxFrame reads
// frames from them until the line is dry. Shared by the libFuzzer target and the corpus replay.
#include <cstddef>
#include <cstdint>

int FuzzRxFrame(const uint8_t* data, size_t size);
