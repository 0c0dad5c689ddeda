/*
 * Maps a status code (cStat) to the reason text the simulator sends with it, from a fixed table
 * built on the first call. The table holds success and processing codes (100–155), rejections and
 * denials. Codes not in the table fall back to the text stored under 999, so every call returns
 * some text and no lookup throws.
 */
#include "Codigos.h"

#include <map>

namespace kestrova::sefazsim {

// The text is returned by value, so callers may edit their copy. cStat is matched exactly, with no
// grouping by range.
std::string motivoPadrao(int cStat) {
    // As a function-local static, the map is built once, thread-safely, on the first call and
    // shared by all later calls. Building a std::map from this list keeps the first text of any
    // code that appears twice.
    static const std::map<int, std::string> textos = {
        {100, "Autorizado o uso da NF-e"},
        {101, "Cancelamento de NF-e homologado"},
        {102, "Inutilização de número homologado"},
        {103, "Lote recebido com sucesso"},
        {104, "Lote processado"},
        {105, "Lote em processamento"},
        {106, "Lote não localizado"},
        {107, "Serviço em Operação"},
        {108, "Serviço Paralisado Momentaneamente (curto prazo)"},
        {109, "Serviço Paralisado sem Previsão"},
        {110, "Uso Denegado"},
        {128, "Lote de Evento Processado"},
        {135, "Evento registrado e vinculado a NF-e"},
        {136, "Evento registrado, mas não vinculado a NF-e"},
        {150, "Autorizado o uso da NF-e, autorização fora de prazo"},
        {155, "Cancelamento homologado fora de prazo"},
        {204, "Rejeição: Duplicidade de NF-e"},
        {205, "Rejeição: NF-e está denegada na base de dados da SEFAZ"},
        {206, "Rejeição: NF-e já está inutilizada na Base de dados da SEFAZ"},
        {213, "Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital"},
        {215, "Rejeição: Falha no schema XML"},
        {217, "Rejeição: NF-e não consta na base de dados da SEFAZ"},
        {218, "Rejeição: NF-e já está cancelada na base de dados da SEFAZ"},
        {222, "Rejeição: Protocolo de Autorização de Uso difere do cadastrado"},
        {225, "Rejeição: Falha no Schema XML da NFe"},
        {228, "Rejeição: Data de Emissão muito atrasada"},
        {236, "Rejeição: Chave de Acesso com dígito verificador inválido"},
        {241, "Rejeição: Um número da faixa já foi utilizado"},
        {256, "Rejeição: Uma NF-e da faixa já está inutilizada na Base de dados da SEFAZ"},
        {280, "Rejeição: Certificado Transmissor inválido"},
        {297, "Rejeição: Assinatura difere do calculado"},
        {301, "Uso Denegado: Irregularidade fiscal do emitente"},
        {302, "Uso Denegado: Irregularidade fiscal do destinatário"},
        {303, "Uso Denegado: Destinatário não habilitado a operar na UF"},
        {394, "Rejeição: Nota Fiscal sem a informação do QR-Code"},
        {395, "Rejeição: Endereço do site da UF da Consulta via QRCode diverge do previsto"},
        {396, "Rejeição: Parâmetro do QR-Code inexistente"},
        {397, "Rejeição: Parâmetro do QR-Code divergente da Nota Fiscal"},
        {452, "Rejeição: Solicitada resposta assíncrona para Lote com somente 1 (uma) NF-e"},
        {462, "Rejeição: Código Identificador do CSC no QR-Code não cadastrado na SEFAZ"},
        {464, "Rejeição: Código de Hash no QR-Code difere do calculado"},
        {501, "Rejeição: Prazo de Cancelamento superior ao previsto na Legislação"},
        {502, "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos "
              "correspondentes"},
        {539, "Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso"},
        {563, "Rejeição: Já existe pedido de Inutilização com a mesma faixa de inutilização"},
        {573, "Rejeição: Duplicidade de Evento"},
        {574, "Rejeição: O autor do evento diverge do emissor da NF-e"},
        {575, "Rejeição: O autor do evento diverge do destinatário da NF-e"},
        {580, "Rejeição: O evento exige uma NF-e autorizada"},
        {594, "Rejeição: O número de sequência do evento informado é maior que o permitido"},
        {611, "Rejeição: GTIN do produto (cEAN) inválido"},
        {612, "Rejeição: GTIN da unidade tributável (cEANTrib) inválido"},
        {656, "Rejeição: Consumo Indevido"},
        {703, "Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
        {878, "Rejeição: Endereço do site da UF da Consulta por chave de acesso diverge do previsto"},
        {999, "Rejeição: Erro não catalogado"},
    };
    // For example, motivoPadrao(104) returns "Lote processado", while motivoPadrao(123), which is
    // not listed, returns the 999 text.
    const auto i = textos.find(cStat);
    // at(999) cannot throw, because 999 is one of the table's entries.
    return i == textos.end() ? textos.at(999) : i->second;
}

} // namespace kestrova::sefazsim
