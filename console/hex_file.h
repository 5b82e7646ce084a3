// Hexadecimal text and the image file.
#pragma once

#include <cstdint>
#include <string>

#include "secure.h"

// Two digits per byte; an unpaired last character is ignored.
std::string String2Bin(const std::string& str);
// The same for key texts: the bytes stay in wiped memory too.
zolt::console::SecretBytes String2Bin(const zolt::console::SecretBytes& str);
// The number of bytes the text needs; written to bin (and *size) only when *size holds them. -1 for null bin.
int32_t String2Bin(const std::string& str, unsigned char* bin, uint32_t* size);
std::string Bin2String(const unsigned char* bin, uint32_t len, bool upper);
std::string Bin2String(const std::string& bBin, bool upper);
void printHex(const char* title, const unsigned char* buf, int32_t len);

// Appends dataLen bytes; -1 unless all of them reached the file.
int WriteFileData(const char* pPath, const unsigned char* pBuf, int32_t dataLen);
// Reads the whole file. *dataLen goes in as the size of pBuf and comes back as
// the file's length; a file that does not fit is refused. On -1 pBuf and
// *dataLen are untouched.
int ReadFileData(const char* pPath, unsigned char* pBuf, int32_t* dataLen);
