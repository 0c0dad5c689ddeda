#include "infra/print/Impressao.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <cups/cups.h>

#include "infra/Handles.h"

namespace kestrova::impressao {

namespace {

using HttpPtr = Handle<http_t, httpClose>;
using IppPtr = Handle<ipp_t, ippDelete>;

constexpr int kConnectMs = 5000;

// A service has nobody to type a password: libcups's default callback would wait on the terminal.
const char* noPassword(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}

// Printer names come from the ERP's requests; the ones CUPS itself refuses (lpadmin) are refused here
// too, so that no name can reach another resource of the server ("../jobs", "a/b", ...).
bool nomeAceito(const std::string& nome) {
    if (nome.empty() || nome.size() > 127) return false;
    for (const unsigned char c : nome)
        if (c <= ' ' || c == 127 || c == '/' || c == '\\' || c == '#' || c == '\'' || c == '"' || c == '?')
            return false;
    return true;
}

// Printer names and server texts may carry anything; an error text ends up in a one-line answer.
std::string visivel(const std::string& texto) {
    std::string saida;
    for (const unsigned char c : texto)
        saida += c < ' ' || c == 127 ? '?' : static_cast<char>(c);
    return saida;
}

struct Servidor {
    std::string nome; // "host:port" or the local socket, for messages
    HttpPtr http;
};

// The server is looked up afresh on each call, so a change of CUPS_SERVER or client.conf is honoured
// (libcups would otherwise keep the first one it found for the life of the thread).
Servidor conecta(const std::string& destino) {
    cupsSetServer(nullptr);
    cupsSetPasswordCB2(noPassword, nullptr);
    Servidor s;
    const char* host = cupsServer();
    s.nome = host[0] == '/' ? std::string(host) : std::string(host) + ":" + std::to_string(ippPort());
    s.http.reset(httpConnect2(host, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr));
    if (!s.http)
        throw ErroImpressao("servidor de impressão " + s.nome + " inacessível" +
                            (destino.empty() ? std::string() : " ao imprimir em \"" + destino + "\"") + ": " +
                            visivel(cupsLastErrorString()));
    return s;
}

bool servidorCaiu(ipp_status_t status) {
    return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL;
}

std::string padraoDe(const Servidor& s) {
    const char* nome = cupsGetDefault2(s.http.get());
    if (nome) return nome;
    const ipp_status_t status = cupsLastError();
    if (status != IPP_STATUS_OK && status != IPP_STATUS_ERROR_NOT_FOUND)
        throw ErroImpressao("servidor de impressão " + s.nome +
                            " não informou a impressora padrão: " + visivel(cupsLastErrorString()));
    return {};
}

// Asked before printing: libcups reports a missing queue at job creation under assorted statuses.
bool filaExiste(const Servidor& s, const std::string& fila) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", fila.c_str());
    IppPtr pedido(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
    ippAddString(pedido.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(pedido.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    // cupsDoRequest takes the request and frees it, whatever happens.
    IppPtr resposta(cupsDoRequest(s.http.get(), pedido.release(), "/"));
    const ipp_status_t status = cupsLastError();
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return false;
    if (!resposta || status > IPP_STATUS_OK_CONFLICTING)
        throw ErroImpressao("servidor de impressão " + s.nome + " não informou a impressora \"" +
                            visivel(fila) + "\": " + visivel(cupsLastErrorString()));
    return true;
}

} // namespace

int ImprimePdf(const std::string& impressora, const std::filesystem::path& pdf, const std::string& titulo) {
    if (!impressora.empty() && !nomeAceito(impressora))
        throw ErroImpressao("impressora \"" + visivel(impressora) + "\" não existe (nome inválido)");
    // Checked before the server is asked, so that no empty job is left behind for a missing file.
    const std::string destino = impressora.empty() ? std::string("impressora padrão") : visivel(impressora);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pdf, ec))
        throw ErroImpressao("arquivo " + pdf.string() + " ilegível para imprimir em \"" + destino +
                            "\": não existe ou não é um arquivo");
    if (std::FILE* f = std::fopen(pdf.c_str(), "rb")) {
        std::fclose(f);
    } else {
        throw ErroImpressao("arquivo " + pdf.string() + " ilegível para imprimir em \"" + destino +
                            "\": " + std::strerror(errno));
    }

    Servidor s = conecta(destino);
    std::string fila = impressora;
    if (fila.empty()) {
        fila = padraoDe(s);
        if (fila.empty())
            throw ErroImpressao("nenhuma impressora padrão definida no servidor de impressão " + s.nome);
    }

    if (!filaExiste(s, fila))
        throw ErroImpressao("impressora \"" + visivel(fila) + "\" não existe no servidor de impressão " +
                            s.nome);

    // The queue gets the PDF as it is; converting it for the device is the queue's business.
    cups_option_t* opcoes = nullptr;
    const int nOpcoes = cupsAddOption("document-format", "application/pdf", 0, &opcoes);
    const int trabalho =
        cupsPrintFile2(s.http.get(), fila.c_str(), pdf.c_str(), titulo.c_str(), nOpcoes, opcoes);
    cupsFreeOptions(nOpcoes, opcoes);
    if (trabalho > 0) return trabalho;

    const ipp_status_t status = cupsLastError();
    const std::string detalhe = visivel(cupsLastErrorString());
    if (status == IPP_STATUS_ERROR_NOT_FOUND)
        throw ErroImpressao("impressora \"" + visivel(fila) + "\" não existe no servidor de impressão " +
                            s.nome);
    if (servidorCaiu(status))
        throw ErroImpressao("servidor de impressão " + s.nome + " falhou ao receber o trabalho para \"" +
                            visivel(fila) + "\": " + detalhe);
    throw ErroImpressao("impressora \"" + visivel(fila) + "\" recusou o trabalho: " + detalhe);
}

std::vector<std::string> Impressoras() {
    Servidor s = conecta({});
    IppPtr pedido(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
    ippAddString(pedido.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    // cupsDoRequest takes the request and frees it, whatever happens.
    IppPtr resposta(cupsDoRequest(s.http.get(), pedido.release(), "/"));
    const ipp_status_t status = cupsLastError();
    std::vector<std::string> nomes;
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return nomes; // a server with no queue at all
    if (!resposta || status > IPP_STATUS_OK_CONFLICTING)
        throw ErroImpressao("servidor de impressão " + s.nome +
                            " não listou as impressoras: " + visivel(cupsLastErrorString()));
    for (ipp_attribute_t* a = ippFindAttribute(resposta.get(), "printer-name", IPP_TAG_NAME); a;
         a = ippFindNextAttribute(resposta.get(), "printer-name", IPP_TAG_NAME))
        nomes.emplace_back(ippGetString(a, 0, nullptr));
    return nomes;
}

std::string ImpressoraPadrao() {
    return padraoDe(conecta({}));
}

} // namespace kestrova::impressao
