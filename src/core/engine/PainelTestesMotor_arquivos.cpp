// The test panel's operations on a note file: schema, signature and business-rule checks, the DANFE,
// the e-mail, and the note shown as a tree (from its XML or from the text the panel writes).
#include <chrono>
#include <cstdio>
#include <sstream>

#include "engine/ContaSmtpMotor.h"
#include "engine/PainelTestesMotorInterno.h"
#include "engine/TextoMotor.h"
#include "infra/crypto/Pkcs12Bundle.h"
#include "infra/log/Log.h"
#include "infra/xml/Document.h"
#include "nfe/AssinadorNFe.h"
#include "nfe/ChaveAcesso.h"
#include "nfe/Decimal.h"
#include "nfe/NotaArmazenada.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

void arvore(const xml::Node& n, int nivel, bool comAssinatura, std::vector<NoArvore>& r) {
    // Returning here drops the whole Signature subtree, not only the element, so none of its
    // descendants reach the tree.
    if (!comAssinatura && n.name() == "Signature") return;
    const auto filhos = n.children();
    // Only a leaf carries its text; an element with children gets an empty value, so any text it
    // holds beside its children is not shown.
    r.push_back({nivel, n.name(), filhos.empty() ? n.text() : std::string()});
    // Only the attributes Id and versao are shown, as pseudo-children named "@Id" and "@versao"
    // one level deeper, placed before the element's real children.
    for (const char* atributo : {"Id", "versao"})
        if (n.hasAttribute(atributo)) r.push_back({nivel + 1, std::string("@") + atributo, n.attribute(atributo)});
    for (const auto& f : filhos)
        arvore(f, nivel + 1, comAssinatura, r);
}

// Writes the inverse of what arvoreDoTexto reads: each step appends "/name" to the path,
// attributes come first as "path@Id|value", then a leaf as "path|text". For example, an element
// NFe holding infNFe with Id="X" holding ide holding cUF with text 35 gives "NFe/infNFe@Id|X" and
// "NFe/infNFe/ide/cUF|35". Unlike arvore, Signature is kept.
void texto(const xml::Node& n, const std::string& caminho, std::string& r) {
    const std::string aqui = caminho.empty() ? n.name() : caminho + "/" + n.name();
    for (const char* atributo : {"Id", "versao"})
        if (n.hasAttribute(atributo)) r += aqui + "@" + atributo + "|" + n.attribute(atributo) + "\n";
    const auto filhos = n.children();
    if (filhos.empty()) r += aqui + "|" + n.text() + "\n";
    for (const auto& f : filhos)
        texto(f, aqui, r);
}

/// The tree of the text TextoDaNota writes: each path step opens a group the line before did not.
std::vector<NoArvore> arvoreDoTexto(const std::string& conteudo) {
    std::vector<NoArvore> r;
    std::vector<std::string> abertos;
    std::istringstream in(conteudo);
    std::string linha;
    while (std::getline(in, linha)) {
        // Files saved with CRLF endings would otherwise leave a '\r' at the end of every value.
        if (!linha.empty() && linha.back() == '\r') linha.pop_back();
        const auto barra = linha.find('|');
        // Blank lines are skipped; any other line without a bar makes the whole import fail.
        if (barra == std::string::npos) {
            if (!motor::Apara(linha).empty()) throw std::runtime_error("linha sem \"|\": " + linha);
            continue;
        }
        // The split is at the first bar, so a value that itself contains '|' survives intact.
        std::string caminho = linha.substr(0, barra);
        const std::string valor = linha.substr(barra + 1);
        std::string atributo;
        // The attribute part keeps its '@', giving the node name "@Id" that arvore uses too.
        if (const auto arroba = caminho.find('@'); arroba != std::string::npos) {
            atributo = caminho.substr(arroba);
            caminho.resize(arroba);
        }
        std::vector<std::string> passos;
        // Splits the path at each '/'; the bound "<=" with the break keeps a trailing empty step,
        // and an empty path still yields one empty step.
        for (std::size_t i = 0; i <= caminho.size();) {
            const auto f = caminho.find('/', i);
            passos.push_back(caminho.substr(i, f == std::string::npos ? std::string::npos : f - i));
            if (f == std::string::npos) break;
            i = f + 1;
        }
        // comum counts how many leading steps are already open from the previous line; those
        // groups are reused rather than emitted again.
        std::size_t comum = 0;
        while (comum < abertos.size() && comum < passos.size() && abertos[comum] == passos[comum])
            ++comum;
        // A leaf repeated under the same parent (two det groups end the same way) is a new group.
        if (atributo.empty() && comum == passos.size() && comum > 0) --comum;
        abertos.resize(comum);
        // Depth is the step index, so the root is level 0 as in arvore; an attribute line opens
        // every step as an empty group and adds no leaf.
        for (std::size_t i = comum; i < passos.size(); ++i) {
            const bool folha = atributo.empty() && i + 1 == passos.size();
            r.push_back({static_cast<int>(i), passos[i], folha ? valor : std::string()});
            abertos.push_back(passos[i]);
        }
        // The attribute sits one level below its element, matching arvore's placement.
        if (!atributo.empty()) r.push_back({static_cast<int>(passos.size()), atributo, valor});
    }
    // An empty file, or one with only blank lines, is rejected.
    if (r.empty()) throw std::runtime_error("arquivo sem campos de nota");
    return r;
}

// Formats as hh:mm:ss:mmm, e.g. 3723456 ms gives "01:02:03:456"; hours do not wrap at 24.
std::string decorrido(std::chrono::steady_clock::duration d) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    char b[32];
    std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld:%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return b;
}

// An empty text becomes a default Decimal, so missing value elements take part in the sums below.
nfe::Decimal decimal(const std::string& t) {
    return t.empty() ? nfe::Decimal() : nfe::Decimal::parse(t);
}

/// The rules SEFAZ checks first that the schema cannot: the key against the note's fields, the item
/// values against the totals, the payments against the note's value, the emission time.
std::vector<std::string> regrasNegocio(const std::string& xmlNFe) {
    std::vector<std::string> erros;
    const auto doc = xml::Document::parse(xmlNFe);
    const xml::Node inf = doc.root().find("infNFe");
    // Without infNFe nothing else can be checked, so this is the only error returned.
    if (!inf) return {"infNFe não encontrado"};
    const std::string id = inf.attribute("Id");
    // Id is expected as three leading characters plus the 44-digit key (47 in all); any other
    // length leaves the key empty for valida to judge.
    const std::string chave = id.size() == 47 ? id.substr(3) : std::string();
    if (!nfe::ChaveAcesso::valida(chave)) {
        erros.push_back("Id \"" + id + "\": chave de acesso inválida (dígito verificador ou formato)");
    } else {
        const xml::Node ide = inf.child("ide");
        // Left-pads the note's field with zeros to the key slice's width before comparing, e.g.
        // serie "1" becomes "001" against characters 22 to 24; a value longer than the width is
        // never cut, so it always differs.
        auto confere = [&](const char* campo, std::size_t inicio, std::size_t tamanho, std::string valor) {
            while (valor.size() < tamanho)
                valor.insert(valor.begin(), '0');
            if (chave.substr(inicio, tamanho) != valor)
                erros.push_back(std::string("chave de acesso: ") + campo + " " + chave.substr(inicio, tamanho) +
                                " difere da nota (" + valor + ")");
        };
        confere("cUF", 0, 2, ide.childText("cUF"));
        const std::string dhEmi = ide.childText("dhEmi");
        // With dhEmi shaped "AAAA-MM-…", characters 2–3 are the year's last two digits and 5–6 the
        // month, giving AAMM; the size check keeps substr(5, 2) in range.
        if (dhEmi.size() >= 7) confere("AAMM", 2, 4, dhEmi.substr(2, 2) + dhEmi.substr(5, 2));
        const xml::Node emit = inf.child("emit");
        // CNPJ is preferred; CPF is used only when CNPJ is empty, padded to the 14-digit slice
        // either way.
        confere("CNPJ/CPF do emitente", 6, 14, emit.childText("CNPJ").empty() ? emit.childText("CPF")
                                                                              : emit.childText("CNPJ"));
        confere("mod", 20, 2, ide.childText("mod"));
        confere("serie", 22, 3, ide.childText("serie"));
        confere("nNF", 25, 9, ide.childText("nNF"));
        confere("tpEmis", 34, 1, ide.childText("tpEmis"));
        confere("cNF", 35, 8, ide.childText("cNF"));
        confere("cDV", 43, 1, ide.childText("cDV"));
        // A five-minute tolerance allows for clock drift; a dhEmi that fails to parse, including
        // an empty one, is reported instead of aborting the check.
        try {
            if (nfe::DataHora::parse(dhEmi).instante() > std::chrono::system_clock::now() + std::chrono::minutes(5))
                erros.push_back("dhEmi " + dhEmi + " posterior ao horário atual");
        } catch (const std::exception&) {
            erros.push_back("dhEmi \"" + dhEmi + "\" inválida");
        }
    }
    // These total checks run even when the key is invalid. Items whose indTot is "0" are left out;
    // an absent indTot counts. E.g. items 10.00 (indTot 1) and 5.50 (indTot 0) sum to 10.00.
    nfe::Decimal soma;
    for (const auto& det : inf.children("det"))
        if (det.childText("prod/indTot") != "0") soma = soma + decimal(det.childText("prod/vProd"));
    const xml::Node tot = inf.child("total").child("ICMSTot");
    const nfe::Decimal vProd = decimal(tot.childText("vProd"));
    if (soma.round(2) != vProd.round(2))
        erros.push_back("total dos produtos " + vProd.format(2, 2) + " difere da soma dos itens " + soma.format(2, 2));
    // A missing vNF is zero; any detPag with tPag 90 switches the check off.
    const nfe::Decimal vNF = decimal(tot.childText("vNF"));
    nfe::Decimal pago;
    bool semPagamento = false;
    for (const auto& det : inf.child("pag").children("detPag")) {
        pago = pago + decimal(det.childText("vPag"));
        semPagamento = semPagamento || det.childText("tPag") == "90";
    }
    // Only paying less than vNF is an error; paying more passes.
    if (!semPagamento && pago < vNF)
        erros.push_back("pagamentos " + pago.format(2, 2) + " menores que o valor da nota " + vNF.format(2, 2));
    return erros;
}

} // namespace

// An empty text gives an empty tree with no error node; a parse failure gives the single "XML
// ilegível" node carrying the reason. Signature is kept only for "mg" in any letter case.
std::vector<NoArvore> ArvoreXml(const std::string& xmlTexto, const std::string& uf) {
    if (xmlTexto.empty()) return {};
    try {
        const auto doc = xml::Document::parse(xmlTexto);
        std::vector<NoArvore> r;
        arvore(doc.root(), 0, Minusculas(uf) == "mg", r);
        return r;
    } catch (const std::exception& e) {
        return {{0, "XML ilegível", e.what()}};
    }
}

namespace painel {

// Nothing is caught here, unlike ArvoreXml: a parse error goes to the caller.
std::string TextoDaNota(const std::string& xmlTexto) {
    std::string r;
    texto(xml::Document::parse(xmlTexto).root(), {}, r);
    return r;
}

} // namespace painel

// The ".txt" check ignores case; such a file is parsed as path|value lines and shown raw, anything
// else is loaded as a stored note and shown through mostra. The logged count is of tree nodes,
// groups included.
RespostaPainel PainelTestesMotor::ImportarTxtXml(const fs::path& arquivo) {
    return protegido("Importar TXT/XML", [&] {
        const std::string conteudo = painel::LeArquivoPainel(arquivo);
        RespostaPainel r;
        if (Minusculas(arquivo.extension().string()) == ".txt") {
            r.arvore = arvoreDoTexto(conteudo);
            r.xml = conteudo;
        } else {
            const nfe::NotaArmazenada nota = nfe::carregarNota(conteudo);
            mostra(r, nota.xmlNFe, {});
            // mostra has already filled r.xml; the company name is put in front of it.
            r.xml = "Empresa: " + nota.xNomeEmit + "\n" + r.xml;
        }
        r.log.push_back("Nota carregada de " + arquivo.string() + ": " + std::to_string(r.arvore.size()) + " campos");
        return r;
    });
}

// The validator is built from the panel's own state with the configuration of the note's model,
// and the layout comes from both the configuration and the note. Each schema error becomes one
// "Campo:<path> - <message>" line, joined by newlines.
RespostaPainel PainelTestesMotor::ValidarXml(const fs::path& arquivo) {
    return protegido("Validar XML", [&] {
        const nfe::NotaArmazenada nota = nfe::carregarNota(painel::LeArquivoPainel(arquivo));
        const ConfiguracaoMotor c = painel::ConfiguracaoPainel(m_motor.Configuracao(), nota.mod);
        const auto v = motor::ValidadorDe(m_estado->aut, c).validarNFe(nota.xmlNFe, nfe::LeiauteDaNota(c.Leiaute, nota.xmlNFe));
        RespostaPainel r;
        if (v.valido) {
            r.mensagem = "Nota Fiscal Eletrônica Valida";
        } else {
            for (const auto& e : v.erros) {
                std::string alerta = TrocaTexto("Campo:%DESCRICAO% - %MSG%", "%DESCRICAO%", e.path);
                alerta = TrocaTexto(alerta, "%MSG%", e.message);
                r.mensagem += (r.mensagem.empty() ? "" : "\n") + alerta;
            }
        }
        r.log.push_back("Validar XML " + arquivo.filename().string() + ": " + r.mensagem);
        return r;
    });
}

// The check runs on the whole file text; only when it passes is the signer read from the
// certificate embedded in the signature.
RespostaPainel PainelTestesMotor::ValidarAssinatura(const fs::path& arquivo) {
    return protegido("Validar Assinatura", [&] {
        const auto v = nfe::verificarAssinatura(painel::LeArquivoPainel(arquivo));
        RespostaPainel r;
        if (v.valid) {
            const crypto::CertificateInfo i = crypto::readCertificateInfo(v.certificatePem);
            r.mensagem = "OK: Assinatura Válida\nAssinado por: " + i.holderName + "\nCNPJ: " + i.cnpj +
                         "\nNum.Série: " + i.serialNumber;
        } else {
            r.mensagem = "Erro: " + v.message;
        }
        r.log.push_back("Validar Assinatura " + arquivo.filename().string() + ": " + r.mensagem);
        return r;
    });
}

RespostaPainel PainelTestesMotor::ValidarRegrasNegocio(const fs::path& arquivo) {
    return protegido("Validar Regras de Negócio", [&] {
        // The time covers loading the note and the rule checks.
        const auto inicio = std::chrono::steady_clock::now();
        const nfe::NotaArmazenada nota = nfe::carregarNota(painel::LeArquivoPainel(arquivo));
        const auto erros = regrasNegocio(nota.xmlNFe);
        const std::string tempo = decorrido(std::chrono::steady_clock::now() - inicio);
        RespostaPainel r;
        if (erros.empty()) {
            r.mensagem = "Tudo OK";
        } else {
            r.mensagem = "Erros encontrados";
            for (const auto& e : erros)
                r.mensagem += "\n" + e;
        }
        // The time is appended on success and on failure alike.
        r.mensagem += "\nTempo: " + tempo;
        r.log.push_back("Validar Regras de Negócio " + arquivo.filename().string() + ": " + r.mensagem);
        return r;
    });
}

// --- DANFE and e-mail ----------------------------------------------------------------------------------

RespostaPainel PainelTestesMotor::ImprimirDanfe(const fs::path& arquivo) { return GerarPdf({arquivo}); }

// The report is copied per file so that the simplified type set for a model-65 note does not carry
// over to the next file. A throw on any file replaces the whole answer with the error; an empty
// list returns no message.
RespostaPainel PainelTestesMotor::GerarPdf(const std::vector<fs::path>& arquivos) {
    return protegido("Gerar PDF", [&] {
        nfe::TNFeDANFeRelatorio danfe = m_motor.RelatorioDanfe();
        danfe.PathPDF = m_motor.Configuracao().PathSalvar;
        RespostaPainel r;
        for (const auto& a : arquivos) {
            const std::string xml = painel::LeArquivoPainel(a);
            nfe::TNFeDANFeRelatorio este = danfe;
            if (nfe::carregarNota(xml).mod == 65) este.TipoDANFE = nfe::TipoDanfe::tiSimplificado;
            const fs::path pdf = este.GerarPDF(xml);
            r.arquivos.push_back(pdf);
            r.log.push_back("DANFE gerado em: " + pdf.string());
        }
        if (!r.log.empty()) r.mensagem = r.log.back();
        return r;
    });
}

// Not guarded itself: it throws, and callers run it inside protegido. The configured subject and
// body override the given subject, which otherwise fills both; the log keeps the given subject.
RespostaPainel PainelTestesMotor::enviaEmail(const std::string& destino, const std::string& assunto,
                                             std::vector<mail::Anexo> anexos) {
    const ConfiguracaoMotor& c = m_motor.Configuracao();
    if (!mail::EnderecoValido(motor::Apara(destino)))
        throw std::runtime_error("e-mail de destino inválido: \"" + destino + "\"");
    mail::Mensagem m;
    m.para = motor::Apara(destino);
    m.assunto = c.EmailAssunto.empty() ? assunto : c.EmailAssunto;
    m.corpo = c.EmailMensagem.empty() ? assunto : c.EmailMensagem;
    m.anexos = std::move(anexos);
    mail::ContaSmtp conta = ContaSmtpDoMotor(c, m_inst);
    conta.nomeRemetente = "Kestrova NFe";
    mail::Enviar(conta, m);
    RespostaPainel r;
    r.mensagem = "Email enviado para " + m.para;
    r.log.push_back(r.mensagem + " (" + assunto + ")");
    return r;
}

// The PDF is built in memory for the attachment, not written; both attachments are named by the
// note's key.
RespostaPainel PainelTestesMotor::EnviarNFeEmail(const std::string& destino, const fs::path& arquivo) {
    return protegido("Enviar NFe Email", [&] {
        const std::string xml = painel::LeArquivoPainel(arquivo);
        const nfe::NotaArmazenada nota = nfe::carregarNota(xml);
        nfe::TNFeDANFeRelatorio danfe = m_motor.RelatorioDanfe();
        if (nota.mod == 65) danfe.TipoDANFE = nfe::TipoDanfe::tiSimplificado;
        return enviaEmail(destino, "NF-e " + nota.chave,
                          {{nota.chave + "-nfe.pdf", "application/pdf", danfe.PDF(xml)},
                           {nota.chave + "-nfe.xml", "application/xml", xml}});
    });
}

// The event PDF is written under PathSalvar; the report takes the event text first and the note
// second.
RespostaPainel PainelTestesMotor::ImprimirEvento(const fs::path& nota, const fs::path& evento) {
    return protegido("Imprimir Evento", [&] {
        nfe::TNFeDANFeRelatorio danfe = m_motor.RelatorioDanfe();
        danfe.PathPDF = m_motor.Configuracao().PathSalvar;
        const fs::path pdf = danfe.GerarPDFEvento(painel::LeArquivoPainel(evento), painel::LeArquivoPainel(nota));
        RespostaPainel r;
        r.mensagem = "Evento gerado em: " + pdf.string();
        r.log.push_back(r.mensagem);
        r.arquivos.push_back(pdf);
        return r;
    });
}

// The XML attachment keeps the event file's own name, while the PDF is named by the note's key.
RespostaPainel PainelTestesMotor::EnviarEventoEmail(const std::string& destino, const fs::path& nota,
                                                    const fs::path& evento) {
    return protegido("Enviar Evento Email", [&] {
        const std::string xmlNota = painel::LeArquivoPainel(nota);
        const std::string xmlEvento = painel::LeArquivoPainel(evento);
        const std::string chave = nfe::carregarNota(xmlNota).chave;
        return enviaEmail(destino, "Evento da NF-e " + chave,
                          {{chave + "-procEventoNFe.pdf", "application/pdf",
                            m_motor.RelatorioDanfe().PDFEvento(xmlEvento, xmlNota)},
                           {evento.filename().string(), "application/xml", xmlEvento}});
    });
}

// find searches the whole document, so a wrapped voiding is accepted; nothing is printed, the
// re-serialized text is only shown.
RespostaPainel PainelTestesMotor::InutilizarImprimir(const fs::path& arquivo) {
    return protegido("Inutilizar Imprimir", [&] {
        const auto doc = xml::Document::parse(painel::LeArquivoPainel(arquivo));
        if (!doc.root().find("infInut")) throw std::runtime_error(arquivo.filename().string() + " não é uma inutilização");
        RespostaPainel r;
        mostra(r, doc.serialize(), {});
        r.mensagem = "Impressão de inutilização não disponível neste componente: a inutilização é mostrada na árvore.";
        r.log.push_back(r.mensagem);
        return r;
    });
}

} // namespace kestrova
