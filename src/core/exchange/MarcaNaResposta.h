#pragma once
// The queue row of the request being read, marked as read in the commit of its answer. The cycle sets
// the mark for the length of one queue request; the invoice reader's answer writer runs it just before
// the commit that records the answer row, so that the answer row and the mark become durable together:
// a stop at any moment leaves the row unread and unanswered (read again on restart), or answered and
// read, never answered and still unread. Per thread: a company's turn in the cycle and its readers run
// on one thread.
#include <functional>

namespace kestrova {

class MarcaNaResposta {
public:
    /// Sets the mark of the request about to be read (the one before, if any, comes back afterwards).
    explicit MarcaNaResposta(std::function<void()> marca);
    ~MarcaNaResposta();
    MarcaNaResposta(const MarcaNaResposta&) = delete;
    MarcaNaResposta& operator=(const MarcaNaResposta&) = delete;

    /// True once an answer's commit took the mark; otherwise the cycle marks and commits on its own.
    bool levada() const { return m_levada; }

    /// For the answer writer, before its commit: runs the mark set on this thread (no commit) and yields
    /// true; false when no mark is set or it was already taken. Whatever the mark throws passes through.
    static bool Marca();
    /// For the answer writer, once the commit that followed Marca() succeeded.
    static void Confirmada();

private:
    std::function<void()> m_marca;
    bool m_marcada = false; // Marca() ran, its commit not confirmed yet
    bool m_levada = false;
    MarcaNaResposta* m_anterior = nullptr;
};

} // namespace kestrova
