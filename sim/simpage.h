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
    // Each pixel of a row is painted as one of a few inks, then turned into samples through a
    // table: the paper grain shades 0 to 5, then text, digits and the black frame.
    enum Ink : uint8_t { Text = 6, Digit = 7, Frame = 8, InkCount = 9 };
    void paintRow(int y, uint8_t *ink) const;
    void paintText(int y, uint8_t *ink) const;
    void paintDigits(int y, uint8_t *ink) const;

    SimPageFormat f_;
    int number_;
    std::vector<int> digits_;
    int margin_, frame_; // frame inset and thickness
    int digitW_, digitH_, gap_, stroke_, digitX_, digitY_;
    int pitch_, textH_;            // text line pitch and height
    uint8_t samples_[InkCount][6]; // the samples of each ink in the page's layout
    mutable std::vector<uint8_t> ink_;
};

} // namespace sim
