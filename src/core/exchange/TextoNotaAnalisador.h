#pragma once
// The reader of an invoice request text, shared by its files (TextoNota*.cpp only): the in-memory records
// a request fills, and the reader that walks the text section by section. TextoNota.cpp holds the
// sections and the walk, TextoNotaChaves.cpp what each key does, TextoNotaRegistros.cpp how the records
// are filled and written.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/Esquema.h"
#include "exchange/TextoNota.h"
#include "exchange/TextoNotaValores.h"

namespace kestrova::texto_nota {

using data::Pares;

// --- Records ---------------------------------------------------------------------------------------

// An in-memory record: keys in order of first appearance. A key given again replaces its value in
// place, so a repeated header (or a repeated key) never mixes two keys into one column.
struct Registro {
    const data::Tabela* tabela = nullptr; // nullptr: label/value group (rows of notas_Item_Ref or notas_obs)
    std::string secao;                    // for messages
    std::size_t capacidade = 0;
    Pares pares;

    bool vazio() const { return pares.empty(); }
};

struct Grupo {
    std::string
        referencia; // "[med]", "[rastro]", "[comb]", "[refnf]", ... ("" for [nfref] until its first key)
    int ctLin = 0;
    bool marcador = false;
    Registro reg;
};

// --- The consumption-tax reform's keys (TextoNotaReforma.cpp) ------------------------------------

enum class DestinoReforma { Nota, Totais, Produto, Item };
enum class FormatoReforma { Valor, Aliquota, Quantidade, Digitos, Faixa, Data, Competencia, Chave, Texto };

struct CampoReforma {
    const char* secao;
    const char* chave;
    const char* coluna;
    DestinoReforma destino;
    FormatoReforma formato;
    int largura; // Digitos: exact digits; Faixa: exact digits of the code (0: 1 to 3)
    int minimo, maximo;
};

/// The reform key `chave` of `secao` ("[gibsuf]", "[ide]", ...), or nullptr.
const CampoReforma* campoReforma(std::string_view secao, std::string_view chave);
/// The reform field a column of a staging table holds (notas, notas_totais, notas_item,
/// notas_item_ibscbs), or nullptr.
const CampoReforma* campoReformaDaColuna(std::string_view tabela, std::string_view coluna);
/// A section the reform added (not the older ones that only gained keys).
bool secaoReforma(std::string_view secao);
/// The keys a reform section takes, for messages.
std::string chavesDaSecao(std::string_view secao);
/// A column of notas_item_ibscbs that belongs to the IS group.
bool campoDoImpostoSeletivo(std::string_view coluna);
/// The value as staged: checked against the layout's format, decimals with "." and no superfluous zeros.
std::string valorReforma(const CampoReforma& c, const std::string& onde, const std::string& v, int linha);

struct Item {
    int numero = 0;
    Registro prod;
    std::unique_ptr<Registro> reforma; // its notas_item_ibscbs row
    int linhaIbsCbs = 0, linhaIs = 0;  // first line of an IBS/CBS or IS value other than its CST
    std::string vtottrib;
    std::unique_ptr<Registro> di;
    std::vector<std::pair<std::string, Registro>> impostos; // rotulo -> record, in order of creation
    std::vector<Grupo> grupos;                              // [med] and [rastro], in order
    std::unique_ptr<Grupo> comb;
    std::unique_ptr<Registro> veic;
};

enum class Secao {
    Ignorada,
    Ide,
    Emit,
    Dest,
    Entrega,
    Retira,
    Transporta,
    Exporta,
    IcmsTot,
    IssqnTot,
    Transp,
    Vol,
    Prod,
    Imposto,
    Di,
    Icms,
    Ipi,
    Pis,
    Cofins,
    Issqn,
    Med,
    Rastro,
    Comb,
    VeicProd,
    Det,
    Ref,
    Fat,
    Dup,
    Pag,
    InfAdic,
    Reforma,
};

struct ChaveIssqn {
    const char* chave;
    const char* coluna;
};
inline constexpr ChaveIssqn kIssqn[] = {
    {"vbc", "vbc"},           {"valiq", "picms"},      {"vissqn", "vicms"},       {"cmunfg", "vbcst"},
    {"clistserv", "vicmsst"}, {"csittrib", "modbcst"}, {"indiss", "cst"},         {"cmun", "ncst"},
    {"cpais", "qunid"},       {"nprocesso", "cSelo"},  {"indincentivo", "qSelo"},
};

inline constexpr int kMaxItens = 990;

// A line with a value that the text's rules skip, for the log.
struct LinhaIgnorada {
    int linha;
    std::string chave;
    std::string motivo;
};

class Analisador {
public:
    explicit Analisador(const OpcoesTextoNota& opcoes)
        : m_opcoes(opcoes), m_contadorMedRastro(opcoes.contadorGrupos), m_contadorRef(opcoes.contadorGrupos) {
        // The reform's fields come on top of the older limits: 7 of the note, 25 totals, 3 of the item.
        m_ide = novoRegistro("notas", "[ide]", 32 + 7);
        m_cab["EMIT"] = novoRegistro("notas_cab", "[emit]", 32);
        m_cab["DEST"] = novoRegistro("notas_cab", "[dest]", 29);
        m_cab["ENTREGA"] = novoRegistro("notas_cab", "[entrega]", 20);
        m_cab["RETIRA"] = novoRegistro("notas_cab", "[retira]", 20);
        m_cab["TRANSPORTA"] = novoRegistro("notas_cab", "[transporta]", 18);
        m_cab["EXPORTA"] = novoRegistro("notas_cab", "[exporta]", 14);
        m_icmsTot = novoRegistro("notas_totais", "[icmstot]", 27 + 25);
        m_issqnTot = novoRegistro("notas_totais", "[issqntot]", 27);
        m_transp = novoRegistro("notas_transp", "[transp]", 23);
    }

    NotaLida ler(std::string_view texto);

private:
    static Registro novoRegistro(const char* tabela, const std::string& secao, std::size_t capacidade) {
        Registro r;
        r.tabela = tabela ? &tabelaNFE(tabela) : nullptr;
        r.secao = secao;
        r.capacidade = capacidade;
        return r;
    }

    void cabecalho(const std::string& h);
    void chaveReforma(const std::string& secao, const std::string& k, const std::string& v);
    void confereReforma();
    void chave(const std::string& k, const std::string& v);

    void poe(Registro& r, const std::string& chave, std::string valor, const std::string& colunaNome = {});
    void poeGrupo(Registro& r, const std::string& chave, const std::string& valor);
    Item& itemAtual();
    Registro& imposto(const char* rotulo, const char* secao, std::size_t capacidade);

    void gravaVolumePendente();
    void gravaProdutoPendente();
    void gravaFaturaPendente();
    void gravaPagamentoPendente();
    void gravaReferenciaPendente();
    void gravaGrupo(int nItem, const Grupo& g);
    void gravaObs(int nItem, const char* rotulo, const std::string& texto);
    void gravaRegistro(const Registro& r, Pares identificacao);
    void ignora(const std::string& chave, const std::string& valor, std::string motivo);
    std::string textoIgnoradas() const;

    const OpcoesTextoNota& m_opcoes;
    NotaLida m_nota;
    int m_linha = 0;
    Secao m_secao = Secao::Ignorada;
    std::string m_cabecalho;
    std::string m_motivoIgnorada = "antes do primeiro cabeçalho"; // why the ignored section is skipped
    std::vector<LinhaIgnorada> m_ignoradas;

    Registro m_ide;
    std::map<std::string, Registro> m_cab;
    Registro m_icmsTot, m_issqnTot, m_transp;
    std::unique_ptr<Registro> m_vol;
    std::unique_ptr<Item> m_item;
    int m_nItem = 0;
    std::string m_infAdProd;
    std::vector<std::string> m_slotsDet;
    std::string m_vItem;                   // vitem of [det], written with its item like infadprod
    std::vector<std::string> m_slotsVItem; // the same by [det] position
    int m_contadorMedRastro, m_contadorRef;
    std::unique_ptr<Grupo> m_ref;
    std::string m_nFat, m_vLiq;
    std::unique_ptr<Registro> m_dup;
    int m_nPar = 0;
    std::unique_ptr<Registro> m_pag;
    std::string m_vTroco;
    int m_linhaVTroco = 0;
    std::vector<std::size_t> m_linhasPag;
    std::string m_infCpl;
    std::optional<std::chrono::year_month_day> m_data;
    int m_linhaReforma = 0;                 // first line with a value of the reform
    std::map<std::string, int> m_linhasIde; // line of each [ide] key, for the checks made at the end
};

} // namespace kestrova::texto_nota
