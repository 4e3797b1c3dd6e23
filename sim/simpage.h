#pragma once
// Generates the rows of one document-like page: a frame, lines of text-like blocks and the page
// number in large seven-segment digits in the middle.

#include <cstdint>
#include <vector>

namespace sim
{

enum class SimColour { Lineart, Gray, Color };

struct SimPageFormat {
    int width = 0; // pixels per line
    int lines = 0;
    int dpi = 0;
    int depth = 8; // 1 for lineart, 8 or 16 otherwise
    SimColour colour = SimColour::Gray;
    int threshold = 128; // lineart: luminance below it is black
};

class SimPage
{
public:
    SimPage(const SimPageFormat &format, int number);

    int bytesPerLine() const;
    // Writes row `y` in SANE's layout (1 = black for lineart, host byte order at 16 bits).
    void row(int y, uint8_t *out) const;

private:
    struct Rgb {
        uint8_t r, g, b;
    };
    void paintRow(int y, std::vector<Rgb> &px) const;
    void paintText(int y, std::vector<Rgb> &px) const;
    void paintDigits(int y, std::vector<Rgb> &px) const;

    SimPageFormat f_;
    int number_;
    std::vector<int> digits_;
    int margin_, frame_; // frame inset and thickness
    int digitW_, digitH_, gap_, stroke_, digitX_, digitY_;
    int pitch_, textH_; // text line pitch and height
};

} // namespace sim
