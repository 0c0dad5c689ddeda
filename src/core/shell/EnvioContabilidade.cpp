/*
 * Packs one month of a company's processed XML into a zip and mails it to the accountant, keeping
 * a per company, month and model mark in the NF-e database. Xml_Contabilidade is the timed path:
 * at most once per kIntervalo, for the previous month, for every company in the grid, skipping
 * marks already "SIM". Enviar_Mes_Contabilidade sends a chosen month to a given address. Both set
 * EmailContabilidade first, and Envio_xml_Contabilidade and enviaEmail read it, so the address
 * must be in place before any send.
 */
#include "shell/EnvioContabilidade.h"

#include <stdexcept>

#include "data/TdtmNFE_grd.h"
#include "engine/TextoMotor.h"
#include "exchange/ArquivosTroca.h"
#include "exchange/TfrmFiles.h"
#include "infra/archive/Zip.h"
#include "infra/log/Log.h"
#include "platform/Installation.h"
#include "platform/Tempos.h"
#include "util/Cnpj.h"
#include "util/frmfunczvk.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {
constexpr const char* kFonte = "contabilidade";
constexpr const char* kValor = "CAMPO_VALOR";
constexpr const char* kSecaoEnvio = "XML_ENVIO";
constexpr const char* kModeloNFCe = "NFC-E";
constexpr const char* kModeloNFe = "NFE";

// symlink_status does not follow links, so only regular files count; an error gives a type that is
// not regular.
bool ehArquivo(const fs::directory_entry& e) {
    std::error_code ec;
    return e.symlink_status(ec).type() == fs::file_type::regular;
}

// Names starting with "." are files the program is still writing (they are renamed into place whole).
bool visivel(const fs::path& p) {
    const std::string nome = p.filename().string();
    return !nome.empty() && nome.front() != '.';
}

// Stops at the first visible regular file ending in ".xml"; a folder that cannot be read counts as
// having none.
bool temXml(const fs::path& pasta) {
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        if (ehArquivo(*it) && visivel(it->path()) && CasaMascara(it->path().filename().string(), "*.xml"))
            return true;
    return false;
}

// The files of one folder as entries under `prefixo` ("xml_proc/", "xml_proc/Canc/").
void entradasDe(const fs::path& pasta, const std::string& prefixo, std::vector<archive::ZipEntry>& entradas) {
    std::error_code ec;
    for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec))
        if (ehArquivo(*it) && visivel(it->path()))
            entradas.push_back({prefixo + it->path().filename().string(), it->path()});
    // Unlike temXml, a folder that cannot be read throws, and Envio_xml_Contabilidade turns that
    // into a failed delivery.
    if (ec) throw std::runtime_error("pasta " + pasta.string() + " não pôde ser lida: " + ec.message());
}

std::string abreviado(const std::string& nomeMes) {
    // The first three letters of every month name are plain ASCII ("Mar" of "Março").
    return nomeMes.substr(0, 3);
}

std::string nomeRemetente(const EmpresaGrade& empresa) {
    return empresa.NOM_EMI + " - " + empresa.FAN_EMI;
}
} // namespace

// Canc alone holding XML is enough for the month to be packed.
bool tem_xml_na_pasta(const fs::path& pasta) {
    return temXml(pasta) || temXml(FilhoSemCaixa(pasta, "Canc"));
}

// Key of the delivery mark, e.g. nomeMes "Março" with model "NFE" gives "<ano>_Mar_NFE";
// Xml_Contabilidade and Enviar_Mes_Contabilidade build it the same way, so either one's mark is
// seen by the other.
std::string ChaveXmlEnvio(int ano, const std::string& nomeMes, const std::string& modelo) {
    return std::to_string(ano) + "_" + abreviado(nomeMes) + "_" + modelo;
}

EnvioContabilidade::EnvioContabilidade(log::Log& log, TdtmNFE_grd& nfe, const platform::Installation& inst,
                                       const platform::Tempos& tempos)
    : m_log(log), m_nfe(nfe), m_inst(inst), m_tempos(tempos) {
    // Relogio is a member, so the time source can be replaced; by default it is the system clock.
    Relogio = [] { return std::chrono::system_clock::now(); };
}

EnvioContabilidade::~EnvioContabilidade() = default;

fs::path EnvioContabilidade::ArquivoContabilidade(const std::string& pastaEmpresa, int ano,
                                                  const std::string& nomeMes, const std::string& modelo) const {
    // There is one archive per company folder, year, month and model, so packing the same month
    // again reaches the same file.
    return FilhoSemCaixa(m_inst.home, "Xml_CTB") /
           (pastaEmpresa + "_" + std::to_string(ano) + "_" + abreviado(nomeMes) + "_" + modelo + ".zip");
}

mail::ContaSmtp EnvioContabilidade::ContaEnvio() const {
    return ContaContabilidade(m_inst);
}

std::string EnvioContabilidade::Busca_Email_Contabilidade(const std::string& cnpj) {
    return m_nfe.Busca_Valor_Referencia_Sessao(ChaveCnpj(cnpj), "EMAIL", "EMAILCONTABILIDADE", kValor);
}

// Every send path connects first and fails with an exception instead of working without the
// database.
void EnvioContabilidade::conecta() {
    if (!m_nfe.dtmConectBanco(true))
        throw std::runtime_error("banco NF-e indisponível: envio de XML à contabilidade adiado");
}

bool EnvioContabilidade::Xml_Contabilidade() {
    const Instante agora = Relogio();
    const DataHora dh = DataHora::de(agora);
    // The first call measures from agora minus SegundosDoDia(dh); later calls measure from the
    // previous run. UltimaVerificacao is set before the work, so a run that throws still waits a
    // whole interval.
    const Instante desde = UltimaVerificacao.value_or(agora - std::chrono::seconds(SegundosDoDia(dh)));
    if (agora - desde <= kIntervalo) return false;
    UltimaVerificacao = agora;

    // Subtracting a month from a year_month rolls January back to December of the previous year.
    auto mes = dh.data().year() / dh.data().month();
    mes -= std::chrono::months(1);
    const int ano = static_cast<int>(mes.year());
    const std::string nomeMes = NomeMes(static_cast<int>(static_cast<unsigned>(mes.month())));

    conecta();
    bool tentou = false;
    try {
        // Each model's mark is committed on its own, so the rollback in the catch undoes only the
        // model in progress when something throws.
        for (const auto& empresa : LeGradeEmpresas(m_nfe)) {
            const std::string chave = ChaveCnpj(empresa.CNPJ_EMI);
            EmailContabilidade = Busca_Email_Contabilidade(chave);
            const std::string pasta = NomePastaEmpresa(empresa.CNPJ_EMI, empresa.homologacao());
            for (const char* modelo : {kModeloNFCe, kModeloNFe}) {
                const std::string chaveMes = ChaveXmlEnvio(ano, nomeMes, modelo);
                // Only "SIM" skips; a month marked "NAO" is tried again at the next interval.
                if (m_nfe.Busca_Valor_Referencia_Sessao(chave, kSecaoEnvio, chaveMes, kValor) == "SIM") continue;
                tentou = true;
                const bool entregue = Envio_xml_Contabilidade(nomeMes, ano, modelo, pasta, empresa);
                m_nfe.Grava_Valor_Referencia_Sessao(chave, kSecaoEnvio, chaveMes, entregue ? "SIM" : "NAO", kValor);
                m_nfe.dtmNFECommit();
            }
            // This runs after the loop over models, so it uses the address fetched for this
            // company.
            encaminhaAvisoCertificado(chave, empresa);
        }
    } catch (...) {
        m_nfe.dtmNFERollback();
        throw;
    }
    return tentou;
}

void EnvioContabilidade::encaminhaAvisoCertificado(const std::string& chave, const EmpresaGrade& empresa) {
    const std::string aviso = m_nfe.Busca_Valor_Referencia_Sessao(chave, "EMAILCERT", "EMAIL_CERTIFICADO", kValor);
    if (aviso.empty()) return;
    // The notice waits for the next hour when the accountant could not be reached; with no accountant
    // address there is nobody to forward it to (the ERP had it in its response already).
    const bool semEndereco = motor::Apara(EmailContabilidade).empty();
    // With no accountant address the notice is deleted unsent. A failed send keeps it in the
    // database for the next hour.
    if (!semEndereco && !enviaEmail("", aviso, nomeRemetente(empresa), "Aviso de Certificado vencendo")) {
        m_log.warning(kFonte, "aviso de certificado da empresa " + chave +
                                  " não encaminhado ao contador; nova tentativa na próxima hora");
        return;
    }
    m_nfe.Apaga_Valor_Referencia_Sessao(chave, "EMAILCERT", "EMAIL_CERTIFICADO");
    m_nfe.dtmNFECommit();
}

bool EnvioContabilidade::enviaEmail(const std::string& anexo, const std::string& corpo, const std::string& nome,
                                    const std::string& assunto) {
    // A new sender is built for each message, with the account read at that moment.
    m_enviarEmail = std::make_unique<TfrmEnviarEmail>(m_log, m_tempos, ContaEnvio());
    return m_enviarEmail->enviar_email_ctb(anexo, EmailContabilidade, corpo, nome, assunto);
}

bool EnvioContabilidade::Envio_xml_Contabilidade(const std::string& nomeMes, int ano, const std::string& modelo,
                                                 const std::string& pastaEmpresa, const EmpresaGrade& empresa) {
    // No address counts as delivered, so the timed path writes "SIM" and does not try that month
    // again.
    if (motor::Apara(EmailContabilidade).empty()) return true;
    const std::string descricao = modelo + " " + nomeMes + " " + std::to_string(ano) + " da pasta " + pastaEmpresa;
    try {
        const fs::path modeloBase = FilhoSemCaixa(m_inst.home, modelo);
        const fs::path origem = FilhoSemCaixa(
            FilhoSemCaixa(FilhoSemCaixa(FilhoSemCaixa(modeloBase, pastaEmpresa), "ano" + std::to_string(ano)),
                          nomeMes),
            "xml_proc");
        std::error_code ec;
        // A month with no xml_proc folder, or no XML in it or in Canc, also returns true and is
        // marked "SIM".
        if (!fs::is_directory(origem, ec) || !tem_xml_na_pasta(origem)) return true;

        std::vector<archive::ZipEntry> entradas;
        // Entries are named after the folders' names on disk, so they look like
        // "xml_proc/file.xml" and "xml_proc/Canc/file.xml".
        const std::string prefixo = origem.filename().string() + "/";
        entradasDe(origem, prefixo, entradas);
        const fs::path canc = FilhoSemCaixa(origem, "Canc");
        if (fs::is_directory(canc, ec)) entradasDe(canc, prefixo + canc.filename().string() + "/", entradas);

        const fs::path arquivo = ArquivoContabilidade(pastaEmpresa, ano, nomeMes, modelo);
        // A failure here or in writing the zip is caught below and returns false, which the timed
        // path records as "NAO".
        fs::create_directories(arquivo.parent_path());
        // Packing the month again adds to its archive: a file packed again replaces its old copy.
        archive::writeZip(arquivo, entradas, true);
        m_log.info(kFonte, "XML " + descricao + " compactados em " + arquivo.string() + " (" +
                               std::to_string(entradas.size()) + " arquivo(s))");

        const bool enviado = enviaEmail(arquivo.string(), "", nomeRemetente(empresa),
                                        "Arquivo XML " + modelo + " " + nomeMes + " " + std::to_string(ano));
        if (enviado)
            m_log.info(kFonte, "XML " + descricao + " enviados ao contador");
        else
            m_log.warning(kFonte, "XML " + descricao + " não enviados ao contador; nova tentativa na próxima hora");
        return enviado;
    } catch (const std::exception& e) {
        m_log.error(kFonte, "XML " + descricao + " não enviados: " + e.what());
        // Any failure while packing or mailing ends here, so the caller gets false rather than an
        // exception.
        return false;
    }
}

EnvioContabilidade::ResultadoManual EnvioContabilidade::Enviar_Mes_Contabilidade(const EmpresaGrade& empresa,
                                                                                  unsigned mes, int ano,
                                                                                  const std::string& email) {
    // A month of 0 passes this check and is taken as December of the same ano. For example, mes 0
    // and ano X pack December of X.
    if (mes > 12) throw std::invalid_argument("mês inválido: " + std::to_string(mes));
    if (ano < 1 || ano > 9999) throw std::invalid_argument("ano inválido: " + std::to_string(ano));
    const std::string nomeMes = NomeMes(mes == 0 ? 12 : static_cast<int>(mes));
    conecta();
    // The given address replaces the stored one and stays in EmailContabilidade after this
    // returns.
    EmailContabilidade = email;
    const std::string chave = ChaveCnpj(empresa.CNPJ_EMI);
    const std::string pasta = NomePastaEmpresa(empresa.CNPJ_EMI, empresa.homologacao());
    ResultadoManual r;
    r.nfce = Envio_xml_Contabilidade(nomeMes, ano, kModeloNFCe, pasta, empresa);
    r.nfe = Envio_xml_Contabilidade(nomeMes, ano, kModeloNFe, pasta, empresa);
    // Only delivered models are marked "SIM"; a failed model keeps whatever mark it had.
    try {
        if (r.nfce) m_nfe.Grava_Valor_Referencia_Sessao(chave, kSecaoEnvio, ChaveXmlEnvio(ano, nomeMes, kModeloNFCe), "SIM", kValor);
        if (r.nfe) m_nfe.Grava_Valor_Referencia_Sessao(chave, kSecaoEnvio, ChaveXmlEnvio(ano, nomeMes, kModeloNFe), "SIM", kValor);
    } catch (...) {
        m_nfe.dtmNFERollback();
        throw;
    }
    m_nfe.dtmNFECommit();
    return r;
}

} // namespace kestrova
