#pragma once

#include <QByteArray>

#include <cstdio>

// One output file of the batch, written aside under "<name>.part" and moved to its final name
// only when complete, never over an existing name. Both names must be free when it is created;
// the aside file is created new, without following a link.
class PageFile
{
public:
    PageFile() = default;
    ~PageFile() { discard(); }
    PageFile(const PageFile &) = delete;
    PageFile &operator=(const PageFile &) = delete;

    // True when neither name nor its aside name exists in any form (file, link, FIFO, ...).
    // A folder that cannot be searched shows every name as free; creating then fails.
    static bool isFree(const QByteArray &name);

    // Creates name + ".part"; readable opens it for reading too (TIFF reads back what it
    // wrote). False with errno set (EEXIST when the name was taken meanwhile).
    bool create(const QByteArray &name, bool readable);
    FILE *stream() const { return file; }
    const QByteArray &name() const { return finalName; }

    // Closes the file; false when its data could not be written out.
    bool close();
    // Moves the closed file to name; false with errno set (EEXIST when name is taken now).
    bool commit(const QByteArray &name);
    // Closes and removes the aside file, if there is one.
    void discard();

private:
    FILE *file = nullptr;
    QByteArray finalName;
    QByteArray aside;
};
