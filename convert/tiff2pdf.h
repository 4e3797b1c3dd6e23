#pragma once
// TIFF-to-PDF writer: one PDF page per page image of a TIFF, written in one forward pass
// through a libtiff client handle whose procedures write into the context's output stream.

#include "t2p.h"

T2P *t2p_init();
void t2p_free(T2P *t2p);
void t2p_validate(T2P *t2p);
tmsize_t t2p_write_pdf(T2P *t2p, TIFF *input, TIFF *output);
// The three parts of t2p_write_pdf, for a writer that makes the pages before the head:
// header, catalog, info and page tree (after t2p_read_tiff_init); the objects of page
// t2p->pdf_page from object number on, returning the number after them or 0 on error;
// cross-reference table and trailer.
void t2p_write_pdf_head(T2P *t2p, TIFF *input, TIFF *output);
uint32_t t2p_write_pdf_page(T2P *t2p, TIFF *input, TIFF *output, uint32_t number);
void t2p_write_pdf_trailer(T2P *t2p, TIFF *output);

// Looks a paper name up (upper-casing it in place); on a match stores its size in points.
int tiff2pdf_match_paper_size(float *width, float *length, char *papersize);

// Procedures of the output client handle; the client data is the context.
tmsize_t t2p_readproc(thandle_t handle, tdata_t data, tmsize_t size);
tmsize_t t2p_writeproc(thandle_t handle, tdata_t data, tmsize_t size);
toff_t t2p_seekproc(thandle_t handle, toff_t offset, int whence);
int t2p_closeproc(thandle_t handle);
toff_t t2p_sizeproc(thandle_t handle);
int t2p_mapproc(thandle_t handle, tdata_t *data, toff_t *offset);
void t2p_unmapproc(thandle_t handle, tdata_t data, toff_t offset);

// libtiff diagnostics of one handle, routed to standard error one whole line at a time.
int t2p_tiff_error_handler(TIFF *tif, void *user_data, const char *module, const char *fmt,
                           va_list ap);
int t2p_tiff_warning_handler(TIFF *tif, void *user_data, const char *module, const char *fmt,
                             va_list ap);
