#pragma once
// General helpers every area uses: texts, numbers, dates and times as text, files, the machine, and
// the password of the day. Texts are UTF-8; comparisons ignore case (ASCII letters and the accented
// letters of Latin-1, so "MARÇO" equals "março") unless a function says otherwise. These rules
// shape file names, folder names and request fields: change them only with the formats that use them.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Processos.h"
#include "platform/Texto.h"

namespace kestrova {

namespace platform {
struct Installation;
}

// The process helpers and the case rules live in the platform layer; they are part of this toolbox too.
using platform::ContaProcessos;
using platform::EncerraProcesso;
using platform::Maiusculas;
using platform::MesmoTexto;
using platform::Minusculas;

/// A local date and time as the program writes it; no time zone (the machine's local time).
struct DataHora {
    int ano = 0;
    int mes = 0;
    int dia = 0;
    int hora = 0;
    int minuto = 0;
    int segundo = 0;

    static DataHora agora();
    static DataHora de(std::chrono::system_clock::time_point instante);
    std::chrono::year_month_day data() const;
};

// --- Texts and numbers ---------------------------------------------------------------------------
/// Decimal, left-padded with zeros; too many digits keep the last `largura` characters.
std::string ZeroEsquerda(long long numero, int largura);
/// Scales by 10 `casas` times, rounds half to even, scales back, all in double; casas <= 0 rounds to integer.
double Arredonda(int casas, double valor);
/// Truncates toward zero; throws std::out_of_range when the result does not fit an int (NaN included).
int ParteInteira(double valor);
std::string SomenteDigitos(std::string_view texto);
/// The number the digits of a text make (the other characters ignored, at most 15 digits); 0 when
/// there is none. Result codes are read with it.
long long CodigoNumerico(std::string_view texto);
/// `caractere` must be exactly one character (a longer or empty text never matches).
std::string TrocaCaractere(std::string_view texto, std::string_view caractere, std::string_view troca);
/// Left to right, non-overlapping, ignoring case; an empty search text leaves the text unchanged.
std::string TrocaTexto(std::string_view texto, std::string_view busca, std::string_view troca);
std::string TextoAntes(std::string_view texto, char delimitador);
std::string TextoDepois(std::string_view texto, char delimitador);
/// modo "inicio": TextoAntes; "resto": TextoDepois; anything else: empty.
std::string PegaParte(std::string_view texto, char delimitador, std::string_view modo);
/// False for an empty part: an empty word never selects anything.
bool ContemTexto(std::string_view parte, std::string_view texto);
std::string InverteTexto(std::string_view texto);
/// An element "ALL" equals any name.
bool ExisteNaLista(const std::vector<std::string>& lista, std::string_view nome);
/// Position (from 0) of the first element equal to the name ("ALL" equals any name), or -1.
int PosicaoNaLista(const std::vector<std::string>& lista, std::string_view nome);
std::string SimNao(bool valor);
bool EhSim(std::string_view texto);
/// Adds the path's separator unless it already ends in one: "/" for a path written with "/" only,
/// "\" otherwise (so an empty path gives "\").
std::string BarraFinal(std::string_view caminho);
/// The last four characters in upper case (".XML").
std::string Extensao(std::string_view nomeArquivo);

// --- Dates and times -----------------------------------------------------------------------------
/// "MES": month, "ANO": four-digit year, anything else: day.
int ParteData(std::string_view parte, const DataHora& data);
/// Patterns such as "AAAAMMDD", "DD/MM/AA", "HH:MM:SS" (any case); an unknown pattern gives "".
std::string FormataDataHora(std::string_view padrao, const DataHora& dataHora);
std::string NomeMes(int mes);
std::string DiaDaSemana(const DataHora& data);
int SegundosDoDia(const DataHora& dataHora);
int SegundosDoDia();

// --- Files, the machine --------------------------------------------------------------------------
/// The program folder is the installation home (documents live under it), with a trailing "/".
std::string PastaDoPrograma(const platform::Installation& inst);
/// Copies in blocks of 2048 bytes, then gives the destination the source's modification time and
/// permission bits. False (never throws) when the source is missing, both names are equal or name the
/// same file, a file cannot be opened, or a read or write fails (the destination may then be partial).
bool CopiaArquivo(const std::filesystem::path& origem, const std::filesystem::path& destino) noexcept;
/// Writes the whole content under a hidden name beside the file, flushes it to disk and renames it over
/// the file, so that a reader (or a restart after the process was killed) finds either the old file or
/// the complete new one, never a partial one. Creates the folder. False (never throws) on failure,
/// with the file as it was.
bool GravaArquivoInteiro(const std::filesystem::path& arquivo, std::string_view conteudo) noexcept;
/// The hidden name beside a file under which its new content is written before it is renamed over the
/// file: "." + name + ".parcial", or, when that would pass the file system's 255-byte name limit, a
/// shorter name made of a hash of the name and its "#..." tail (still hidden, still ending ".parcial").
std::filesystem::path CaminhoParcial(const std::filesystem::path& arquivo);
void Aguarda(int milissegundos);
/// The host name up to its first dot, at most 15 characters.
std::string NomeComputador();
void LiberaMemoria() noexcept;

/// Access code of the day for the manual test panel. Ten digits from HMAC-SHA256 over the date as
/// "DD/MM/AA", keyed by [Manutencao] ChaveSenhaDia of the installation settings (clear or sealed). On
/// the maintenance computer ([Manutencao] Computador equal to NomeComputador, ignoring case) it is
/// [Manutencao] Codigo (four digits). An empty result means locked: no input may ever equal it.
/// Throws when a sealed setting cannot be opened.
std::string SenhaDoDia(const DataHora& data, const platform::Installation& inst);
std::string SenhaDoDia(const platform::Installation& inst);

} // namespace kestrova
