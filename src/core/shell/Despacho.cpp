#include "shell/Despacho.h"

#include "util/frmfunczvk.h"

namespace kestrova {

namespace {

// The order is the rule: the first word the kind part contains decides. Row 10 takes every kind
// that none of rows 1 to 9 took and that contains neither "ImpCarta" nor "Carta".
const LinhaDespacho kTabela[] = {
    {1, "Nota", "Processar nota", true, true, Leitor::Ler_File_Nota, 55, true},
    {2, "Danfe", "Processar danfe", true, true, Leitor::Ler_File_Danfe, 55, true},
    {3, "Consulta", "Processar consulta", true, true, Leitor::Ler_File_Consulta, 0, true},
    {4, "Cancel", "Processar cancelamento", true, true, Leitor::Ler_File_Cancela, 0, true},
    {5, "Email", "Processar email", true, true, Leitor::Ler_File_Email, 0, true},
    {6, "Inutiliza", "Processar inutilizacao", false, true, Leitor::Ler_File_Inutiliza, 0, false},
    {7, "Evento", "Processar evento", false, true, Leitor::Ler_File_Evento, 0, false},
    {8, "Status", nullptr, false, false, Leitor::Ler_File_Status, 0, false},
    {9, "Restart", nullptr, false, true, Leitor::Restart_Emissor, 0, false},
    {10, "", "Arquivo rejeitado", true, false, std::nullopt, 0, false},
    {11, "ImpCarta", "Processar Impressao da Carta de correção", false, true, Leitor::Ler_File_Print_Carta,
     55, true},
    {12, "Carta", "Processar Carta de correção", false, true, Leitor::Ler_File_Carta, 55, true},
};

// The consumer invoice request of the NFC-e role: the invoice reader with model 65, its file moved into the
// NFC-E base folder's req.
const LinhaDespacho kNFCe{kOrdemNFCe, "Nfce", "Processar NFC-e", true, true, Leitor::Ler_File_Nota, 65, true};

} // namespace

std::string ParteTipo(std::string_view entrada) {
    return TextoAntes(entrada, '#');
}

const LinhaDespacho& ClassificaTipo(std::string_view tipo) {
    if (ContemTexto(kTabela[0].palavra, tipo)) return kTabela[0];
    if (ContemTexto(kNFCe.palavra, tipo)) return kNFCe;
    for (int i = 1; i < 9; ++i)
        if (ContemTexto(kTabela[i].palavra, tipo)) return kTabela[i];
    if (!ContemTexto("ImpCarta", tipo) && !ContemTexto("Carta", tipo)) return kTabela[9];
    if (ContemTexto("ImpCarta", tipo)) return kTabela[10];
    return kTabela[11];
}

std::optional<SerieNumero> SerieNumeroDoTipo(std::string_view tipo) {
    if (ContemTexto("Inutiliza", tipo) || ContemTexto("Restart", tipo)) return SerieNumero{};
    const std::string digitos = SomenteDigitos(tipo);
    if (digitos.size() < 4) return std::nullopt;
    SerieNumero r;
    r.serie = std::stoi(digitos.substr(0, 3));
    r.numero = std::stoll(digitos.substr(3, 9));
    return r;
}

} // namespace kestrova
