/*
 * Builds the number-voiding request as XML. Id composes the fixed-width identifier from the
 * request's fields. gerarXmlInutilizacao checks the number range and writes inutNFe/infInut in
 * layout order through EscritorXml, turning the writer's std::invalid_argument into ErroGeracao.
 */
#include "nfe/Inutilizacao.h"

#include <cstdio>

#include "nfe/ChaveAcesso.h"
#include "nfe/EscritorXml.h"
#include "nfe/GeradorXml.h"

namespace kestrova::nfe {

std::string TInutNFe::Id() const {
    // The kept characters are left-padded with zeros to 14, so every Id has the same width; more
    // than 14 throws instead of being cut.
    std::string cnpj = ChaveAcesso::somenteChave(CNPJ);
    if (cnpj.size() > 14) throw ErroGeracao("inutilização: CNPJ inválido");
    cnpj.insert(0, 14 - cnpj.size(), '0');
    char buf[64];
    // Example: cUF 35, ano 2025 gives "3525", since only the last two digits of the year are used.
    std::snprintf(buf, sizeof buf, "%02d%02d", cUF, ano % 100);
    char fim[64];
    std::snprintf(fim, sizeof fim, "%02d%03d%09d%09d", mod, serie, nNFIni, nNFFin);
    return "ID" + std::string(buf) + cnpj + fim;
}

std::string gerarXmlInutilizacao(const TInutNFe& i, bool retirarAcentos) {
    if (i.nNFIni <= 0 || i.nNFFin < i.nNFIni) throw ErroGeracao("inutilização: faixa de números inválida");
    EscritorXml w(retirarAcentos, 1024);
    try {
        w.abre("inutNFe", {{"versao", "4.00"}, {"xmlns", xmlnsNFe}});
        w.abre("infInut", {{"Id", i.Id()}});
        w.inteiro("tpAmb", i.tpAmb);
        w.campo("xServ", "INUTILIZAR");
        w.inteiro("cUF", i.cUF);
        w.inteiro("ano", i.ano % 100, 2);
        w.campo("CNPJ", ChaveAcesso::somenteChave(i.CNPJ));
        w.inteiro("mod", i.mod);
        w.inteiro("serie", i.serie);
        w.inteiro("nNFIni", i.nNFIni);
        w.inteiro("nNFFin", i.nNFFin);
        w.campo("xJust", i.xJust);
        w.fecha("infInut");
        w.fecha("inutNFe");
    } catch (const std::invalid_argument& ex) {
        throw ErroGeracao(std::string("inutilização: ") + ex.what());
    }
    return w.extrair();
}

} // namespace kestrova::nfe
