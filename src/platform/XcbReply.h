#pragma once

// Small helpers shared by the adapters that speak to the X server over xcb.

#include <QtGlobal>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Xcb {

// xcb hands out replies allocated with malloc.
struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};

template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

// The atom of a name; with onlyIfExists, XCB_ATOM_NONE when no client made it yet.
inline xcb_atom_t internAtom(xcb_connection_t *connection, const char *name, bool onlyIfExists)
{
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, onlyIfExists ? 1 : 0, quint16(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Whether an ATOM[] property reply (as _NET_WM_STATE) holds atom.
inline bool holdsAtom(const xcb_get_property_reply_t *reply, xcb_atom_t atom)
{
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t *>(reply)));
    const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
    return std::find(atoms, atoms + count, atom) != atoms + count;
}

} // namespace Xcb
