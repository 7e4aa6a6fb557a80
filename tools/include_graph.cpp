// Checks that the subsystems of a source tree include each other without a
// cycle. The subsystems are the folders under src/ and the assets folder; an
// include "name/..." from a file of one of them is an edge to subsystem name.
// Prints the graph; on a cycle it prints the cycle with the files that make
// each of its edges and exits 1.
//
//   include-graph SOURCE_ROOT
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct subsystem_graph {
    // edges[from][to] = the files of "from" that include something of "to".
    std::map<std::string, std::map<std::string, std::set<std::string>>> edges;
    std::set<std::string> names;
};

bool is_source(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".h" || extension == ".cpp" || extension == ".c";
}

// The first path component of every #include "..." of the file.
std::vector<std::string> included_subsystems(const fs::path& file) {
    std::vector<std::string> found;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t hash = line.find_first_not_of(" \t");
        if (hash == std::string::npos || line[hash] != '#') continue;
        const size_t word = line.find_first_not_of(" \t", hash + 1);
        if (word == std::string::npos || line.compare(word, 7, "include") != 0) continue;
        const size_t open = line.find('"', word + 7);
        if (open == std::string::npos) continue;
        const size_t slash = line.find('/', open + 1);
        const size_t close = line.find('"', open + 1);
        if (slash == std::string::npos || close == std::string::npos || slash > close) continue;
        found.push_back(line.substr(open + 1, slash - open - 1));
    }
    return found;
}

void add_subsystem(subsystem_graph& graph, const std::string& name, const fs::path& folder,
                   const fs::path& root) {
    graph.names.insert(name);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || !is_source(entry.path())) continue;
        for (const std::string& target : included_subsystems(entry.path()))
            graph.edges[name][target].insert(fs::relative(entry.path(), root).string());
    }
}

subsystem_graph read_graph(const fs::path& root) {
    subsystem_graph graph;
    for (const auto& entry : fs::directory_iterator(root / "src"))
        if (entry.is_directory()) add_subsystem(graph, entry.path().filename().string(), entry.path(), root);
    if (fs::is_directory(root / "assets")) add_subsystem(graph, "assets", root / "assets", root);
    // Includes of things that are not subsystems (a generated folder, a
    // system header with a slash) are no edges.
    for (auto& [from, targets] : graph.edges)
        std::erase_if(targets, [&](const auto& edge) { return !graph.names.contains(edge.first) || edge.first == from; });
    return graph;
}

// Depth-first search; on reaching a subsystem that is still on the path, the
// path from there is a cycle.
bool find_cycle(const subsystem_graph& graph, const std::string& node, std::map<std::string, int>& state,
                std::vector<std::string>& path) {
    state[node] = 1;
    path.push_back(node);
    const auto out = graph.edges.find(node);
    if (out != graph.edges.end()) {
        for (const auto& [target, files] : out->second) {
            if (state[target] == 1) {
                path.erase(path.begin(), std::find(path.begin(), path.end(), target));
                path.push_back(target);
                return true;
            }
            if (state[target] == 0 && find_cycle(graph, target, state, path)) return true;
        }
    }
    path.pop_back();
    state[node] = 2;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOURCE_ROOT\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    if (!fs::is_directory(root / "src")) {
        std::fprintf(stderr, "%s: no src folder\n", root.c_str());
        return 2;
    }
    const subsystem_graph graph = read_graph(root);
    for (const auto& [from, targets] : graph.edges)
        for (const auto& [to, files] : targets) std::printf("%s -> %s\n", from.c_str(), to.c_str());

    std::map<std::string, int> state;
    for (const std::string& name : graph.names) {
        std::vector<std::string> path;
        if (state[name] == 0 && find_cycle(graph, name, state, path)) {
            std::printf("include cycle:");
            for (const std::string& node : path) std::printf(" %s", node.c_str());
            std::printf("\n");
            for (size_t i = 0; i + 1 < path.size(); ++i)
                for (const std::string& file : graph.edges.at(path[i]).at(path[i + 1]))
                    std::printf("  %s -> %s: %s\n", path[i].c_str(), path[i + 1].c_str(), file.c_str());
            return 1;
        }
    }
    std::printf("no include cycle among %zu subsystems\n", graph.names.size());
    return 0;
}
