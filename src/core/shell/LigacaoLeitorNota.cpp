// The invoice reader's engine operations, served by the fiscal engine.
#include "data/TdtmNFE_grd.h"
#include "shell/LigacaoLeitorNota.h"
#include "engine/TFrmNfe_Nfce_Motor40.h"
#include "exchange/TfrmFiles.h"
#include "engine/ConfiguracaoSefazMotor.h"

namespace kestrova {

void LigarMotorAoLeitorNota(TFrmNfe_Nfce_Motor40& motor, TdtmNFE_grd& nfe, TfrmFiles& files,
                            const platform::Installation& inst) {
    files.nota.dtmNFE = &nfe;
    auto& m = files.nota.motor;
    // Each reader operation is a lambda that captures the engine by reference and forwards to it;
    // only the folder set is reduced here, to its base-model and month parts.
    m.LerConfiguracao = [&motor](const std::string& cnpj, const std::string& pastaComunicacao,
                                 const PastasEmpresa& pastas) {
        motor.LerConfiguracao(cnpj, pastaComunicacao, pastas.baseModelo, pastas.mes);
    };
    m.GerarEAssinar = [&motor](const std::string& cnpj, long long numero, int serie, int modelo) {
        return motor.GerarEAssinar(cnpj, numero, serie, modelo);
    };
    m.Enviar = [&motor](const std::string& chave, int modelo) { return motor.Enviar(chave, modelo); };
    m.Consultar = [&motor](const std::string& chave) { return motor.Consultar(chave); };
    m.GerarEAssinarNFCe = [&motor](const std::string& cnpj, long long numero, int serie, bool podeContingencia,
                                   bool forcaContingencia) {
        return motor.GerarEAssinarNFCe(cnpj, numero, serie, podeContingencia, forcaContingencia);
    };
    // The NFC-e send always passes false as the engine's second argument; the reader cannot choose
    // it.
    m.EnviarNFCe = [&motor](const std::string& chave) { return motor.EnviarNFCe(chave, false); };
    m.ConsultarNFCe = [&motor](const std::string& chave) { return motor.ConsultarNFCe(chave); };
    m.TransmitirNFCe = [&motor](const std::string& chave) { return motor.TransmitirNFCe(chave); };
    m.GravarComProtocolo = [&motor](const std::string& chave) { return motor.GravarComProtocolo(chave); };
    // Processar_NFE gives its answer through an output string, and this adapter returns that
    // string as the value.
    m.Processar = [&motor](const std::string& comando, const std::string& argumento, long long numero, int serie,
                           int modelo) {
        std::string resultado;
        motor.Processar_NFE(comando, argumento, numero, serie, modelo, resultado);
        return resultado;
    };
    m.AjustaModelo = [&motor](int modelo) { motor.Ajusta_Modelo_NFE_NFCE(modelo); };
    // Homologation is read from the engine's configuration at every call (environment 1), not once
    // at wiring.
    m.EmHomologacao = [&motor] { return motor.Configuracao().Ambiente == 1; };
    // Looks up the certificate that the engine's configuration names; when none is found the
    // reader gets nullopt, not an exception.
    m.Certificado = [&motor, &inst]() -> std::optional<CertificadoEmissor> {
        const auto certificado = ProcuraCertificadoConfigurado(motor.Configuracao(), inst);
        if (!certificado) return std::nullopt;
        CertificadoEmissor e;
        // Flooring to days drops the time of day, so the expiry is the calendar day of notAfter.
        e.vencimento =
            std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(certificado->info.notAfter));
        e.a1 = certificado->a1;
        return e;
    };
    // Registration comes last, after every operation above has been set.
    files.Registrar_Ler_File_Nota();
    files.Registrar_Leitores_Servicos();
    files.Registrar_Leitores_Eventos();
}

} // namespace kestrova
