"""Independent references for the clustering tests, run with Debian's python3.

Usage: clustering_reference.py <request.json> <answer.json>
The request names a "task" and carries its inputs; the answer holds the reference's outputs.
"""
import json
import sys

import numpy as np


def linkage(request):
    import fastcluster
    x = np.array(request["observations"], dtype=np.float64)
    return {"linkage": fastcluster.linkage_vector(x, method="centroid").tolist()}


def cut(request):
    from scipy.cluster.hierarchy import fcluster
    z = np.array(request["linkage"], dtype=np.float64)
    return {"labels": [fcluster(z, t, criterion="monocrit", monocrit=z[:, 2]).tolist()
                       for t in request["thresholds"]]}


def gaussian_log_likelihood(request):
    # One speaker: each dimension's column of frames is N(0, I + phi_d * 11^T).
    from scipy.stats import multivariate_normal
    x = np.array(request["features"], dtype=np.float64)
    phi = np.array(request["phi"], dtype=np.float64)
    frames = x.shape[0]
    total = 0.0
    for d in range(x.shape[1]):
        covariance = np.eye(frames) + phi[d] * np.ones((frames, frames))
        total += multivariate_normal(mean=np.zeros(frames), cov=covariance).logpdf(x[:, d])
    return {"logLikelihood": float(total)}


def vbx(request):
    x = np.array(request["features"], dtype=np.float64)
    phi = np.maximum(np.array(request["phi"], dtype=np.float64), 1e-12)
    labels = request["labels"]
    fa, fb = request["Fa"], request["Fb"]
    frames, dim = x.shape
    speakers = max(len(set(labels)), 1)
    gamma = np.zeros((frames, speakers))
    gamma[np.arange(len(labels)), np.clip(labels, 0, speakers - 1)] = 1.0
    gamma = np.exp(7.0 * gamma - (7.0 * gamma).max(axis=1, keepdims=True))
    gamma /= gamma.sum(axis=1, keepdims=True)
    pi = np.full(speakers, 1.0 / speakers)
    rho = x * np.sqrt(phi)
    g = -0.5 * (np.sum(x ** 2, axis=1) + dim * np.log(2 * np.pi))
    elbos = []
    for it in range(request["maxIterations"]):
        ns = gamma.sum(axis=0)
        inv_l = 1.0 / (1.0 + fa / fb * ns[:, None] * phi[None, :])
        alpha = fa / fb * inv_l * (gamma.T @ rho)
        log_p = fa * (rho @ alpha.T - 0.5 * ((alpha ** 2 + inv_l) @ phi) + g[:, None])
        log_p += np.log(np.maximum(pi, 1e-8))
        m = log_p.max(axis=1, keepdims=True)
        evidence = m[:, 0] + np.log(np.exp(log_p - m).sum(axis=1))
        gamma = np.exp(log_p - evidence[:, None])
        pi = gamma.sum(axis=0) / gamma.sum()
        elbo = evidence.sum() + 0.5 * fb * (np.log(inv_l).sum() - inv_l.sum() - (alpha ** 2).sum() + dim * speakers)
        elbos.append(float(elbo))
        if it > 0 and abs(elbos[-1] - elbos[-2]) < request["epsilon"]:
            break
    return {"gamma": gamma.tolist(), "pi": pi.tolist(), "elbos": elbos}


def kmeans(request):
    from sklearn.cluster import KMeans
    x = np.array(request["embeddings"], dtype=np.float64)
    runs = []
    for initial in request["initialCentroids"]:
        init = np.array(initial, dtype=np.float64)
        model = KMeans(n_clusters=init.shape[0], init=init, n_init=1, tol=0, algorithm="lloyd",
                       max_iter=request["maxIterations"]).fit(x)
        runs.append({"labels": model.labels_.tolist(), "centroids": model.cluster_centers_.tolist()})
    return {"runs": runs}


TASKS = {"linkage": linkage, "cut": cut, "gaussianLogLikelihood": gaussian_log_likelihood, "vbx": vbx,
         "kmeans": kmeans}

if __name__ == "__main__":
    with open(sys.argv[1]) as source:
        request = json.load(source)
    answer = TASKS[request["task"]](request)
    with open(sys.argv[2], "w") as target:
        json.dump(answer, target)
