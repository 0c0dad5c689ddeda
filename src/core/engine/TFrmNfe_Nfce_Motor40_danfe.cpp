// Delivering an authorized note to people: the DANFE PDF and its printing, the correction letter's
// report, and the copies and e-mails of the note's files.
#include <charconv>
#include <cstdio>

#include "engine/AutorizacaoInterno.h"
#include "engine/ContaSmtpMotor.h"
#include "engine/TextoMotor.h"
#include "infra/log/Log.h"
#include "infra/mail/Smtp.h"
#include "infra/print/Impressao.h"
#include "infra/xml/Document.h"
#include "nfe/NotaArmazenada.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// Source tag for every log line in this file.
constexpr const char* kFonte = "Motor40";
// Attempts per printer, used for the DANFE only; the correction letter tries each printer once.
constexpr int kTentativasImpressao = 10;

bool existe(const fs::path& p) {
    std::error_code ec;
    // Only a regular file counts. A directory or a filesystem error gives false, with no throw.
    return fs::is_regular_file(p, ec);
}

/// The "^" list up to its first empty entry.
std::vector<std::string> listaAteVazio(const std::string& lista) {
    std::vector<std::string> r;
    std::string resto = lista;
    // Entries are not trimmed. Reading stops at the first empty entry, so "A^^B" gives only A.
    while (!resto.empty()) {
        std::string item = TextoAntes(resto, '^');
        if (item.empty()) break;
        r.push_back(std::move(item));
        resto = TextoDepois(resto, '^');
    }
    return r;
}

/// Every entry of a "^" list, empty ones left out.
std::vector<std::string> listaInteira(const std::string& lista) {
    std::vector<std::string> r;
    std::string resto = lista;
    while (!resto.empty()) {
        // Each entry is trimmed, and an empty one is skipped instead of ending the list.
        std::string item = motor::Apara(TextoAntes(resto, '^'));
        if (!item.empty()) r.push_back(std::move(item));
        resto = TextoDepois(resto, '^');
    }
    return r;
}

std::string junta(const std::vector<std::string>& partes, const char* separador) {
    std::string r;
    for (const auto& p : partes)
        r += (r.empty() ? "" : separador) + p;
    return r;
}

/// "1234,56": the note's total as the stub shows it.
std::string valorCurto(const std::string& vNF) {
    double v = 0;
    // from_chars expects a dot decimal and ignores the locale. A failed parse leaves 0, which
    // gives "0,00". For example, "1234.5" gives "1234,50".
    std::from_chars(vNF.data(), vNF.data() + vNF.size(), v);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s = buf;
    if (auto p = s.find('.'); p != std::string::npos) s[p] = ',';
    return s;
}

/// The stub's summary: recipient, town, state, issue date in the note's own time and total.
std::string resumoCanhoto(const std::string& xml) {
    const auto doc = xml::Document::parse(xml);
    const xml::Node raiz = doc.root();
    const xml::Node dest = raiz.find("dest");
    const xml::Node ide = raiz.find("ide");
    const xml::Node tot = raiz.find("ICMSTot");
    const std::string dhEmi = ide ? ide.childText("dhEmi") : std::string();
    std::string data;
    // Takes year, month and day from positions 0–3, 5–6 and 8–9 and shows them day/month/year. A
    // shorter dhEmi leaves the date empty.
    if (dhEmi.size() >= 10) data = dhEmi.substr(8, 2) + "/" + dhEmi.substr(5, 2) + "/" + dhEmi.substr(0, 4);
    // Missing nodes give empty text. A parse failure throws to the caller's catch.
    return "Destinatário: " + (dest ? dest.childText("xNome") : std::string()) + " - " +
           (dest ? dest.childText("enderDest/xMun") : std::string()) + " - " +
           (dest ? dest.childText("enderDest/UF") : std::string()) + " / " + "Emissão: " + data + " / " +
           "Valor: " + valorCurto(tot ? tot.childText("vNF") : std::string());
}

} // namespace

nfe::TNFeDANFeRelatorio TFrmNfe_Nfce_Motor40::RelatorioDanfe() const {
    const ConfiguracaoMotor& c = m_config;
    nfe::TNFeDANFeRelatorio r;
    // Tipo 1 gives landscape and anything else portrait. Callers may override this for NFC-e.
    r.TipoDANFE = c.TipoDANFE == 1 ? nfe::TipoDanfe::tiPaisagem : nfe::TipoDanfe::tiRetrato;
    r.Logo.clear();
    if (!c.Logo.empty()) {
        if (auto local = platform::localPath(c.Logo, m_inst.drives))
            r.Logo = *local;
        else
            m_log.warning(kFonte, "logotipo do DANFE em unidade não mapeada, impresso sem ele: " + c.Logo);
    }
    r.ExpandeLogoMarca = c.ExpandeLogoMarca;
    r.AltLinhaComun = c.AltLinhaComun;
    r.MargemEsquerda = c.MargemEsquerda;
    r.MargemDireita = c.MargemDireita;
    r.MargemSuperior = c.MargemSuperior;
    r.MargemInferior = c.MargemInferior;
    // All three font sizes take the single TamanhoFonte setting.
    r.TamanhoFonteEndereco = r.TamanhoFonteInformacoesComplementares = r.TamanhoFonteDemaisCampos =
        c.TamanhoFonte;
    r.ModeloImpressao = c.Mod_Imp_Danfe;
    r.PathPDF = c.PathPDF;
    return r;
}

void TFrmNfe_Nfce_Motor40::Imprimir_Danfe_2(const std::string& chave, const std::string& impressoras,
                                            std::string& resultado) {
    // Cleared at entry and at exit, so no note carries over between requests.
    m_notasFiscais.clear();
    const fs::path autorizado = ArquivoAutorizado(chave);
    // The authorized file is preferred, then the non-authorized one. An empty path means neither
    // exists.
    auto escolhe = [&]() -> fs::path {
        if (existe(autorizado)) return autorizado;
        const fs::path naoAutorizado = ArquivoNaoAutorizado(chave);
        if (existe(naoAutorizado)) return naoAutorizado;
        return {};
    };
    fs::path arquivo = escolhe();
    if (arquivo.empty()) {
        resultado = "NAO_OK^Erro:Arquivo XML não localizado: " + autorizado.string();
        return;
    }
    std::string xml;
    try {
        xml = motor::LeArquivo(arquivo);
        // 100 is the SEFAZ status for an authorized note. Any other status triggers a status query
        // before printing.
        if (nfe::carregarNota(xml).cStat != 100) {
            // The file may be older than SEFAZ's word on the note: the query rewrites it first.
            std::string consulta;
            Enviar_Consulta(chave, consulta);
            if (consulta.rfind("OK^", 0) != 0)
                m_log.warning(kFonte, "DANFE da chave " + chave + ": consulta antes da impressão sem resposta (" +
                                          consulta + "); impresso do arquivo que há");
            // Chosen again, because the query may have written the authorized file in the
            // meantime.
            arquivo = escolhe();
            xml = motor::LeArquivo(arquivo);
            // Its result is not used, but a file that fails to parse still throws into the catch
            // below.
            nfe::carregarNota(xml);
        }
    } catch (const std::exception& e) {
        m_log.error(kFonte, "DANFE da chave " + chave + ": " + e.what());
        resultado = "NAO_OK^Erro:Erro ao carregar arquivo XML: " + arquivo.string();
        return;
    }

    try {
        nfe::TNFeDANFeRelatorio danfe = RelatorioDanfe();
        // An NFC-e's DANFE is its consumer receipt, whatever A4 layout the company prints its NF-e with.
        if (load_dados_chave(chave, "modelo") == "65") danfe.TipoDANFE = nfe::TipoDanfe::tiSimplificado;
        // The PDF always goes to the month's pdf folder, overriding the configured PathPDF.
        danfe.PathPDF = motor::FilhoSemCaixa(m_pastaMes, "pdf");
        danfe.ExibeResumoCanhoto = true;
        danfe.TextoResumoCanhoto = resumoCanhoto(xml);
        danfe.ExibeCampoFatura = true;
        const fs::path pdf = danfe.GerarPDF(xml);
        m_log.info(kFonte, "DANFE da chave " + chave + " gerado em " + pdf.string());
        platform::pausa(m_tempos.PausaAposPdf);

        const auto nomes = listaAteVazio(impressoras);
        std::vector<std::string> falhas, impressas;
        for (const auto& impressora : nomes) {
            std::string ultimoErro;
            bool impresso = false;
            // Stops at the first success. The pause follows every attempt, the successful one
            // included.
            for (int tentativa = 1; tentativa <= kTentativasImpressao && !impresso; ++tentativa) {
                try {
                    const int job = impressao::ImprimePdf(impressora, pdf, "DANFE " + chave);
                    m_log.info(kFonte, "DANFE da chave " + chave + " enviado à impressora " + impressora +
                                           " (trabalho " + std::to_string(job) + ")");
                    impresso = true;
                    impressas.push_back(impressora);
                } catch (const std::exception& e) {
                    ultimoErro = e.what();
                }
                platform::pausa(m_tempos.PausaEntreImpressoes);
            }
            if (!impresso) {
                m_log.error(kFonte, "DANFE da chave " + chave + " não impresso em " + impressora + " após " +
                                        std::to_string(kTentativasImpressao) + " tentativas: " + ultimoErro);
                falhas.push_back(ultimoErro);
            }
        }
        // Preview is considered only when no printer was named.
        if (nomes.empty()) {
            if (m_config.Preview) {
                if (AoVisualizar)
                    AoVisualizar(pdf);
                else
                    m_log.info(kFonte, "pré-visualização do DANFE sem tela: o DANFE está em " + pdf.string());
            } else {
                m_log.info(kFonte, "DANFE da chave " + chave +
                                       " sem impressora pedida e pré-visualização oculta: só o PDF foi gerado");
            }
        }
        // A printer that never took the job is said, not hidden behind an "OK": the ERP would believe the
        // paper is out. The printers that did print are named too, so that asking again is a choice.
        if (!falhas.empty()) {
            // For example, "NAO_OK^Erro:DANFE gerado em <pdf>; impresso em A; não impresso:
            // <error>".
            resultado = "NAO_OK^Erro:DANFE gerado em " + pdf.string() +
                        (impressas.empty() ? std::string() : "; impresso em " + junta(impressas, ", ")) +
                        "; não impresso: " + junta(falhas, "; ");
        } else {
            resultado = "OK^";
        }
    } catch (const std::exception& e) {
        m_log.error(kFonte, "DANFE da chave " + chave + ": " + e.what());
        resultado = "NAO_OK^Erro:" + CampoResultado(e.what());
    }
    m_notasFiscais.clear();
}

void TFrmNfe_Nfce_Motor40::Imprimir_CartaCCE(const std::string& argumento, std::string& resultado) {
    // The argument is "key^printers"; the printers part is read up to its first empty entry.
    const std::string chave = TextoAntes(argumento, '^');
    const std::string impressoras = TextoDepois(argumento, '^');
    m_notasFiscais.clear();
    try {
        const fs::path noCce = motor::FilhoSemCaixa(motor::FilhoSemCaixa(motor::FilhoSemCaixa(m_pastaMes, "xml_outros"), "cce"),
                                                    chave + "-CCe.xml");
        const fs::path noProc = motor::FilhoSemCaixa(motor::FilhoSemCaixa(m_pastaMes, "xml_proc"), chave + "-CCe.xml");
        // Looks in xml_outros/cce, then xml_proc, then falls back to the note's authorized file.
        // The error still names the cce path.
        const fs::path arquivo = existe(noCce) ? noCce : existe(noProc) ? noProc : ArquivoAutorizado(chave);
        if (!existe(arquivo)) throw std::runtime_error("Arquivo da carta de correção não localizado: " + noCce.string());
        const std::string evento = motor::LeArquivo(arquivo);
        std::string nota;
        // The note is optional: without its authorized file the report gets an empty note.
        if (existe(ArquivoAutorizado(chave))) nota = motor::LeArquivo(ArquivoAutorizado(chave));

        nfe::TNFeDANFeRelatorio relatorio = RelatorioDanfe();
        relatorio.PathPDF = motor::FilhoSemCaixa(m_pastaMes, "pdf");
        const fs::path pdf = relatorio.GerarPDFEvento(evento, nota);
        m_log.info(kFonte, "carta de correção da chave " + chave + " gerada em " + pdf.string());
        const auto nomes = listaAteVazio(impressoras);
        std::vector<std::string> falhas;
        for (const auto& impressora : nomes) {
            try {
                impressao::ImprimePdf(impressora, pdf, "CC-e " + chave);
            } catch (const std::exception& e) {
                m_log.error(kFonte, "carta de correção da chave " + chave + " não impressa: " + e.what());
                falhas.push_back(e.what());
            }
        }
        // Unlike the DANFE, the preview does not depend on m_config.Preview.
        if (nomes.empty()) {
            if (AoVisualizar)
                AoVisualizar(pdf);
            else
                m_log.info(kFonte, "pré-visualização da carta sem tela: o PDF está em " + pdf.string());
        }
        if (!falhas.empty()) {
            resultado = "NAO_OK^Erro:carta gerada em " + pdf.string() + " mas não impressa: " + junta(falhas, "; ");
        } else {
            resultado = "OK^";
        }
    } catch (const std::exception& e) {
        m_log.error(kFonte, "carta de correção da chave " + chave + ": " + e.what());
        resultado = "NAO_OK^Erro:" + CampoResultado(e.what());
    }
    m_notasFiscais.clear();
}

void TFrmNfe_Nfce_Motor40::Enviar_email(const std::string& chaves, const std::string& destinos,
                                        const std::string& opcoes, const std::string& /*naoUsado*/,
                                        std::string& resultado) {
    std::vector<std::string> enderecos, pastas;
    // A destination containing '@' is an e-mail address; any other is a copy folder.
    for (auto& d : listaInteira(destinos))
        (d.find('@') != std::string::npos ? enderecos : pastas).push_back(d);
    const auto listaChaves = listaInteira(chaves);
    // With no keys, resultado is left untouched.
    if (listaChaves.empty()) return;
    // Overwritten for each key, so the answer reflects the last key processed, unless an early
    // return stops the loop.
    resultado = "SEM_RESP^";
    const bool comProtocolo = ContemTexto("anexoProtocolo", opcoes);
    const bool comPdf = ContemTexto("anexoPdf", opcoes);
    const bool comXml = ContemTexto("anexoXml", opcoes);

    for (const auto& chave : listaChaves) {
        const fs::path autorizado = ArquivoAutorizado(chave);
        const fs::path pastaPdf = motor::FilhoSemCaixa(m_pastaMes, "pdf");
        const fs::path pdf1 = motor::FilhoSemCaixa(pastaPdf, chave + ".pdf");
        // Both PDF names are copied to the same target name, chave.pdf, and the -Nfe one is copied
        // second.
        const fs::path pdf2 = motor::FilhoSemCaixa(pastaPdf, chave + "-Nfe.pdf");
        // A copy the ERP asked for and did not get is said in the answer: it would look for the file.
        std::string falhaCopia;
        for (const auto& configurada : pastas) {
            // The ERP names the folder; its drive goes through the installation's table like every
            // configured path.
            const auto local = platform::localPath(configurada, m_inst.drives);
            if (!local) {
                falhaCopia = "cópia para " + configurada + " não feita: unidade não mapeada";
                m_log.warning(kFonte, "chave " + chave + ": " + falhaCopia);
            } else {
                std::error_code ec;
                // The error_code from this call is what the copy failure message reports, if any.
                fs::create_directories(*local, ec);
                auto copia = [&](const fs::path& de, const std::string& nome) {
                    if (CopiaArquivo(de, *local / nome)) return;
                    falhaCopia = "cópia de " + de.filename().string() + " para " + local->string() +
                                 " não feita" + (ec ? ": " + ec.message() : ": sem permissão de escrita ou pasta inexistente");
                    m_log.warning(kFonte, "chave " + chave + ": " + falhaCopia);
                };
                // The protocol and XML options copy the same authorized file, under "-Nfe.xml" and
                // ".Nfe.xml".
                if (comProtocolo && existe(autorizado)) copia(autorizado, chave + "-Nfe.xml");
                if (comPdf && existe(pdf1)) copia(pdf1, chave + ".pdf");
                if (comPdf && existe(pdf2)) copia(pdf2, chave + ".pdf");
                if (comXml && existe(autorizado)) copia(autorizado, chave + ".Nfe.xml");
            }
            // Set after every folder, even one that failed; the check below replaces it when a
            // failure was recorded.
            resultado = "SEM_RESP^COPIA_Ok";
        }
        if (!falhaCopia.empty()) resultado = "NAO_OK^" + CampoResultado(falhaCopia);
        // Without addresses only the copies are made for this key.
        if (enderecos.empty()) continue;

        platform::pausa(m_tempos.PausaAntesEmailNota);
        m_notasFiscais.clear();
        // The stored note goes out as it is: an e-mail of a note SEFAZ has not authorized would mislead.
        if (!existe(autorizado)) {
            resultado = "NAO_OK^Arquivo XML autorizado não localizado: " + autorizado.string();
            m_log.error(kFonte, "e-mail da chave " + chave + ": " + resultado.substr(7));
            // Returns for the whole request: the keys after this one are not processed.
            return;
        }
        const fs::path pastaTmp = motor::FilhoSemCaixa(m_pastaModelo, "XmlTmp");
        const fs::path pdfEmail = pastaTmp / (chave + "-nfe.pdf");
        try {
            const std::string xml = motor::LeArquivo(autorizado);
            mail::Mensagem m;
            // The first address is the recipient, and the rest are copies.
            m.para = enderecos.front();
            m.copias.assign(enderecos.begin() + 1, enderecos.end());
            m.assunto = m_config.EmailAssunto.empty() ? "NF-e " + chave : m_config.EmailAssunto;
            m.corpo = m_config.EmailMensagem;
            if (comPdf) {
                try {
                    nfe::TNFeDANFeRelatorio danfe = RelatorioDanfe();
                    // An NFC-e gets the simplified receipt only when TipodanfeNFCE is 1.
                    // Everything else is portrait, whatever TipoDANFE is.
                    if (load_dados_chave(chave, "modelo") == "65" && m_config.TipodanfeNFCE == 1)
                        danfe.TipoDANFE = nfe::TipoDanfe::tiSimplificado;
                    else
                        danfe.TipoDANFE = nfe::TipoDanfe::tiRetrato;
                    // The PDF is written to XmlTmp under the model folder and deleted below once
                    // the e-mail is done.
                    danfe.PathPDF = pastaTmp;
                    const fs::path gerado = danfe.GerarPDF(xml);
                    m.anexos.push_back({gerado.filename().string(), "application/pdf", motor::LeArquivo(gerado)});
                } catch (const std::exception& e) {
                    // Without its DANFE the note is not sent, and the keys after it wait for the next request.
                    resultado = "NAO_OK^" + CampoResultado(std::string("DANFE não gerado: ") + e.what());
                    m_log.error(kFonte, "e-mail da chave " + chave + ": " + resultado.substr(7));
                    Eliminar_file(pdfEmail);
                    return;
                }
            }
            m.anexos.push_back({chave + "-nfe.xml", "application/xml", xml});

            // The SMTP account is built from the configuration on every send.
            const mail::ContaSmtp conta = ContaSmtpDoMotor(m_config, m_inst);
            mail::Enviar(conta, m);
            // A copy failure still turns the answer into NAO_OK after a successful send.
            resultado = falhaCopia.empty() ? "OK^Email enviado"
                                           : "NAO_OK^" + CampoResultado("e-mail enviado, mas " + falhaCopia);
            m_log.info(kFonte, "e-mail da chave " + chave + " enviado para " + m.para +
                                   (m.copias.empty() ? "" : " e mais " + std::to_string(m.copias.size())));
        } catch (const std::exception& e) {
            resultado = "NAO_OK^" + CampoResultado(e.what());
            m_log.error(kFonte, "e-mail da chave " + chave + " não enviado: " + e.what());
        }
        m_notasFiscais.clear();
        const fs::path programa = m_inst.home;
        // Runs after both a send and a failed send, but not after the early returns above. The
        // DANFE failure path deletes only pdfEmail.
        Eliminar_file(programa / (chave + ".pdf"));
        Eliminar_file(programa / (chave + "-nfe.pdf"));
        Eliminar_file(pdfEmail);
    }
}

} // namespace kestrova
