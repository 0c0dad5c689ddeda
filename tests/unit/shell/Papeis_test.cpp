/*
 * Tests the role table. papelPorExecutavel maps a program path to its Papel, and papelPorNome maps
 * a role or executable name. descricao gives each role's title and role string, ehSupervisor
 * recognizes the supervisor title, and executaveisIrmaos lists the other roles' executables.
 */
#include "shell/Papeis.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrova;

// Folder and case are ignored. "kestrova-<role>" and "<ROLE>_Kestrova", with or without ".exe",
// name a role. Any other name, such as plain "kestrova" or "kestrova-gui", falls to Nota.
TEST(Papeis, RoleFromExecutableNameOrRoleOption) {
    struct Caso {
        const char* argv0;
        Papel papel;
    } casos[] = {
        {"/usr/bin/kestrova-principal", Papel::Principal},
        {"kestrova-nota", Papel::Nota},
        {"./KESTROVA-DANFE", Papel::Danfe},
        {"/opt/k/kestrova-email", Papel::Email},
        {"kestrova-nfce", Papel::Nfce},
        {"/opt/k/NFE_Kestrova.exe", Papel::Principal},
        {"DANFE_Kestrova", Papel::Danfe},
        {"/usr/bin/kestrova", Papel::Nota},
        {"kestrova-gui", Papel::Nota},
        {"danfe", Papel::Nota}, // a short role name is not an executable name
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.argv0);
        EXPECT_EQ(papelPorExecutavel(c.argv0), c.papel);
    }
    // By name the short role names are accepted too, and an unknown name gives nullopt.
    EXPECT_EQ(papelPorNome("Danfe"), Papel::Danfe);
    EXPECT_EQ(papelPorNome("kestrova-principal"), Papel::Principal);
    EXPECT_EQ(papelPorNome("NFCE_Kestrova.exe"), Papel::Nfce);
    EXPECT_EQ(papelPorNome("supervisor"), std::nullopt);
}

TEST(Papeis, TitlesRoleStringsAndSiblings) {
    EXPECT_STREQ(descricao(Papel::Nota).titulo, "Kestrova de Nota - NFE 4.0");
    EXPECT_STREQ(descricao(Papel::Nota).stringPapel, "Nota");
    // A lowercase supervisor title is recognized, while the Nota role's title is not.
    EXPECT_TRUE(ehSupervisor("kestrova principal nfe 4.0"));
    EXPECT_FALSE(ehSupervisor(descricao(Papel::Nota).titulo));

    // For each role the siblings list holds every other role's executable exactly once and never
    // its own.
    for (const auto& d : papeis()) {
        SCOPED_TRACE(d.executavel);
        auto irmaos = executaveisIrmaos(d.papel);
        EXPECT_EQ(std::count(irmaos.begin(), irmaos.end(), d.executavel), 0);
        for (const auto& outro : papeis())
            if (outro.papel != d.papel) {
                EXPECT_EQ(std::count(irmaos.begin(), irmaos.end(), outro.executavel), 1);
            }
    }
}
