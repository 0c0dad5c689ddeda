#pragma once
// The monthly delivery of the XML to the accountant: once an hour the supervisor packs, for every
// enabled company, the authorized and cancelled XML of the month that has ended into one ZIP per model
// (Xml_CTB/<company folder>_<year>_<Mmm>_<model>.zip) and mails it to the company's accountant,
// remembering per company, month and model that it was done; a pending certificate notice goes along.
// An operator can send any month by hand. Used from the thread that drives the timers.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/TfrmEnviarEmail.h"
#include "shell/TfrmPrincipal.h"

namespace kestrova {

namespace log {
class Log;
}
namespace platform {
struct Installation;
struct Tempos;
} // namespace platform
class TdtmNFE_grd;

/// True when the folder or its "Canc" subfolder holds at least one "*.xml" file.
bool tem_xml_na_pasta(const std::filesystem::path& pasta);

/// The reference key of a month and model: "2024_Dez_NFE", "2024_Dez_NFC-E".
std::string ChaveXmlEnvio(int ano, const std::string& nomeMes, const std::string& modelo);

class EnvioContabilidade {
public:
    using Instante = std::chrono::system_clock::time_point;
    static constexpr std::chrono::seconds kIntervalo{3600};

    EnvioContabilidade(log::Log& log, TdtmNFE_grd& nfe, const platform::Installation& inst,
                       const platform::Tempos& tempos);
    ~EnvioContabilidade();

    std::function<Instante()> Relogio; // now, by default
    /// The current accountant address: the last one read or typed.
    std::string EmailContabilidade;
    /// When the hourly check last ran; before the first run it counts from midnight.
    std::optional<Instante> UltimaVerificacao;

    /// The hourly check: delivers the previous month of every enabled company whose key is not "SIM"
    /// and forwards a pending certificate notice. True when a delivery was attempted. A database error
    /// escapes (after the pending changes are undone); a packing or mail failure stores "NAO".
    bool Xml_Contabilidade();

    /// Packs and mails one month and model of a company; true when delivered or when there is nothing
    /// to deliver (no accountant address, no XML), false when packing or sending failed. Never throws.
    bool Envio_xml_Contabilidade(const std::string& nomeMes, int ano, const std::string& modelo,
                                 const std::string& pastaEmpresa, const EmpresaGrade& empresa);

    struct ResultadoManual {
        bool nfce = false;
        bool nfe = false;
    };
    /// The manual dialog's send: month 1 to 12 (0: December) of `ano` to `email`, which becomes the
    /// current address; NFC-e first, then NF-e; "SIM" stored for each one delivered, nothing for a
    /// failure. Throws when the database cannot be reached or the month or year is out of range.
    ResultadoManual Enviar_Mes_Contabilidade(const EmpresaGrade& empresa, unsigned mes, int ano,
                                             const std::string& email);

    /// The accountant address stored for the company (section "EMAIL", key "EMAILCONTABILIDADE").
    std::string Busca_Email_Contabilidade(const std::string& cnpj);

    /// The archive of a month and model: <home>/Xml_CTB/<company folder>_<year>_<Mmm>_<model>.zip.
    std::filesystem::path ArquivoContabilidade(const std::string& pastaEmpresa, int ano,
                                               const std::string& nomeMes, const std::string& modelo) const;

    /// The installation's sending mailbox, as read now (kestrova.ini may have changed).
    mail::ContaSmtp ContaEnvio() const;

    /// The sender of the last mail (each one creates a new sender); nullptr before the first.
    const TfrmEnviarEmail* frmEnviarEmail() const { return m_enviarEmail.get(); }

private:
    void encaminhaAvisoCertificado(const std::string& chave, const EmpresaGrade& empresa);
    bool enviaEmail(const std::string& anexo, const std::string& corpo, const std::string& nome,
                    const std::string& assunto);
    void conecta();

    log::Log& m_log;
    TdtmNFE_grd& m_nfe;
    const platform::Installation& m_inst;
    const platform::Tempos& m_tempos;
    std::unique_ptr<TfrmEnviarEmail> m_enviarEmail;
};

} // namespace kestrova
