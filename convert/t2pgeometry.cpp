// Page geometry: page and image size in points, the media box and the image matrices.

#include "tiff2pdf.h"

namespace
{

// The matrix [a b c d e f] that draws the unit square of the image into its box.
void t2p_compose_pdf_page_orient(T2P_BOX *box, uint16_t orientation)
{
    float w = box->x2 - box->x1;
    float h = box->y2 - box->y1;
    float x = box->x1;
    float y = box->y1;
    float m[6];
    switch (orientation) {
    case 2:
        m[0] = -w, m[1] = 0, m[2] = 0, m[3] = h, m[4] = x + w, m[5] = y;
        break;
    case 3:
        m[0] = -w, m[1] = 0, m[2] = 0, m[3] = -h, m[4] = x + w, m[5] = y + h;
        break;
    case 4:
        m[0] = w, m[1] = 0, m[2] = 0, m[3] = -h, m[4] = x, m[5] = y + h;
        break;
    case 5:
        m[0] = 0, m[1] = -w, m[2] = -h, m[3] = 0, m[4] = x + h, m[5] = y + w;
        break;
    case 6:
        m[0] = 0, m[1] = -w, m[2] = h, m[3] = 0, m[4] = x, m[5] = y + w;
        break;
    case 7:
        m[0] = 0, m[1] = w, m[2] = h, m[3] = 0, m[4] = x, m[5] = y;
        break;
    case 8:
        m[0] = 0, m[1] = w, m[2] = -h, m[3] = 0, m[4] = x + h, m[5] = y;
        break;
    default:
        m[0] = w, m[1] = 0, m[2] = 0, m[3] = h, m[4] = x, m[5] = y;
        break;
    }
    box->mat[0] = m[0], box->mat[1] = m[1], box->mat[3] = m[2];
    box->mat[4] = m[3], box->mat[6] = m[4], box->mat[7] = m[5], box->mat[8] = 1.0f;
}

} // namespace

void t2p_compose_pdf_page(T2P *t2p)
{
    t2p->pdf_xres = t2p->tiff_xres;
    t2p->pdf_yres = t2p->tiff_yres;
    if (t2p->pdf_overrideres) {
        t2p->pdf_xres = t2p->pdf_defaultxres;
        t2p->pdf_yres = t2p->pdf_defaultyres;
    }
    if (t2p->pdf_xres == 0.0f)
        t2p->pdf_xres = t2p->pdf_defaultxres;
    if (t2p->pdf_yres == 0.0f)
        t2p->pdf_yres = t2p->pdf_defaultyres;

    if (t2p->pdf_image_fillpage) {
        float width_ratio = t2p->pdf_defaultpagewidth / float(t2p->tiff_width);
        float length_ratio = t2p->pdf_defaultpagelength / float(t2p->tiff_length);
        float ratio = width_ratio < length_ratio ? width_ratio : length_ratio;
        t2p->pdf_imagewidth = float(t2p->tiff_width) * ratio;
        t2p->pdf_imagelength = float(t2p->tiff_length) * ratio;
    } else if (t2p->tiff_resunit != RESUNIT_CENTIMETER && t2p->tiff_resunit != RESUNIT_INCH) {
        t2p->pdf_imagewidth = float(t2p->tiff_width) / t2p->pdf_xres;
        t2p->pdf_imagelength = float(t2p->tiff_length) / t2p->pdf_yres;
    } else {
        t2p->pdf_imagewidth = float(t2p->tiff_width) * 72.0f / t2p->pdf_xres;
        t2p->pdf_imagelength = float(t2p->tiff_length) * 72.0f / t2p->pdf_yres;
    }

    if (t2p->pdf_overridepagesize) {
        t2p->pdf_pagewidth = t2p->pdf_defaultpagewidth;
        t2p->pdf_pagelength = t2p->pdf_defaultpagelength;
    } else {
        t2p->pdf_pagewidth = t2p->pdf_imagewidth;
        t2p->pdf_pagelength = t2p->pdf_imagelength;
    }
    // Orientations 5-8 turn the image by a quarter: the media box swaps its sides and the
    // image, centred on it, covers its length across and its width up.
    bool turned = t2p->tiff_orientation >= 5 && t2p->tiff_orientation <= 8;
    float mediaw = turned ? t2p->pdf_pagelength : t2p->pdf_pagewidth;
    float medial = turned ? t2p->pdf_pagewidth : t2p->pdf_pagelength;
    float across = turned ? t2p->pdf_imagelength : t2p->pdf_imagewidth;
    float up = turned ? t2p->pdf_imagewidth : t2p->pdf_imagelength;
    t2p->pdf_mediabox = T2P_BOX();
    t2p->pdf_mediabox.x2 = mediaw;
    t2p->pdf_mediabox.y2 = medial;
    t2p->pdf_imagebox = T2P_BOX();
    t2p->pdf_imagebox.x1 = (mediaw - across) / 2.0f;
    t2p->pdf_imagebox.y1 = (medial - up) / 2.0f;
    t2p->pdf_imagebox.x2 = t2p->pdf_imagebox.x1 + t2p->pdf_imagewidth;
    t2p->pdf_imagebox.y2 = t2p->pdf_imagebox.y1 + t2p->pdf_imagelength;
    t2p_compose_pdf_page_orient(&t2p->pdf_imagebox, t2p->tiff_orientation);
}

// The matrix of one tile: the tile's place in the image's unit square, then the image matrix.
void t2p_tile_matrix(const T2P *t2p, uint32_t tile, float mat[6])
{
    const T2P_TILES &tiles = t2p->tiff_tiles[t2p->pdf_page];
    uint32_t column = tile % tiles.tiles_tilecountx;
    uint32_t row = tile / tiles.tiles_tilecountx;
    double W = t2p->tiff_width, L = t2p->tiff_length;
    double x0 = double(column) * tiles.tiles_tilewidth;
    double y0 = double(row) * tiles.tiles_tilelength;
    double w = column + 1 == tiles.tiles_tilecountx && tiles.tiles_edgetilewidth
                   ? tiles.tiles_edgetilewidth
                   : tiles.tiles_tilewidth;
    double l = row + 1 == tiles.tiles_tilecounty && tiles.tiles_edgetilelength
                   ? tiles.tiles_edgetilelength
                   : tiles.tiles_tilelength;
    // Tile unit square to image unit square; the image's first row is at the top.
    double a = w / W, d = l / L, e = x0 / W, f = 1.0 - (y0 + l) / L;
    const float *m = t2p->pdf_imagebox.mat;
    double ia = m[0], ib = m[1], ic = m[3], id = m[4], ie = m[6], iff = m[7];
    mat[0] = float(a * ia);
    mat[1] = float(a * ib);
    mat[2] = float(d * ic);
    mat[3] = float(d * id);
    mat[4] = float(e * ia + f * ic + ie);
    mat[5] = float(e * ib + f * id + iff);
}
