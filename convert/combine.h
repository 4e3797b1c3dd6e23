#pragma once
// Merging page files into one multi-page TIFF with a caller-supplied engine context.

#include "tiffcpcontext.h"

#include <QList>
#include <QString>

// combine2multiff with the given context (its message sink, limits and options); 0 when the
// output was written completely, 1 on any failure.
int combineImages(TiffcpContext &ctx, const QList<QString> &pages, const QString &output,
                  const QString &compression);
