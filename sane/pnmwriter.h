#pragma once

#include "pagewriter.h"

// Portable anymap pages: P4 for lineart, P5 for gray, P6 for colour.
class PnmWriter : public PageWriter
{
public:
    explicit PnmWriter(FILE *file) : PageWriter(file) {}

protected:
    int writeHeader() override;
    int writeRow(uint8_t *row) override;
    int writeTrailer() override;
};
